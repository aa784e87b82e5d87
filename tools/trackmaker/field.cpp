/*
 * Computes distances and sliding extremes over a whole grid by running a one-dimensional pass
 * along every line in one direction and then in the other. The distance transform hands squared
 * distances from its column pass to its row pass and takes the root only at the end. The filters
 * work in place, with a scratch line holding the results of the line being processed.
 */
#include "tools/trackmaker/field.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

const double far_away = 1e20;

// Lower envelope of parabolas (Felzenszwalb and Huttenlocher): d[q] is the
// smallest (q - p)^2 + f[p], arg[q] the p that gives it.
void envelope(int n, const double* f, double* d, int* arg, int* v, double* z) {
  // v lists the parabolas on the envelope from left to right, and v[i] is the lowest one between
  // z[i] and z[i + 1]; that is why z needs n + 1 entries.
  int k = 0;
  int first = -1;
  for (int q = 0; q < n; ++q)
    if (f[q] < far_away) {
      first = q;
      break;
    }
  if (first < 0) {
    for (int q = 0; q < n; ++q) {
      d[q] = far_away;
      arg[q] = -1;
    }
    return;
  }
  v[0] = first;
  z[0] = -far_away;
  z[1] = far_away;
  for (int q = first + 1; q < n; ++q) {
    if (f[q] >= far_away) continue;
    double s;
    for (;;) {
      const int p = v[k];
      // s is where parabola q begins to undercut p. With f = 0 at 0 and 4 and far_away between
      // them, s = 16 / 8 = 2, so cells 0 to 2 take p = 0 and cells 3 and 4 take p = 4.
      s = ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * q - 2.0 * p);
      // If q takes over before p's own range begins, p is lowest nowhere and is dropped; q is then
      // compared with the parabola before it.
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = far_away;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const int p = v[k];
    d[q] = double(q - p) * (q - p) + f[p];
    arg[q] = p;
  }
}

}  // namespace

void distance_transform(int w, int h, const std::vector<int32_t>& site, std::vector<float>* dist,
                        std::vector<int32_t>* nearest) {
  const int n = std::max(w, h);
  std::vector<double> f(n), d(n), z(n + 1);
  std::vector<int> arg(n), v(n);
  std::vector<double> col(size_t(w) * h);
  std::vector<int> col_arg(size_t(w) * h);
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[y] = site[size_t(y) * w + x] >= 0 ? 0.0 : far_away;
    envelope(h, f.data(), d.data(), arg.data(), v.data(), z.data());
    for (int y = 0; y < h; ++y) {
      col[size_t(y) * w + x] = d[y];
      col_arg[size_t(y) * w + x] = arg[y];
    }
  }
  dist->assign(size_t(w) * h, float(far_away));
  nearest->assign(size_t(w) * h, -1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f[x] = col[size_t(y) * w + x];
    envelope(w, f.data(), d.data(), arg.data(), v.data(), z.data());
    for (int x = 0; x < w; ++x) {
      if (arg[x] < 0 || d[x] >= far_away) continue;
      const int sx = arg[x];
      // The row pass only names the best column; which cell of that column was nearest to this row
      // was kept by the column pass.
      const int sy = col_arg[size_t(y) * w + sx];
      (*dist)[size_t(y) * w + x] = float(std::sqrt(d[x]));
      (*nearest)[size_t(y) * w + x] = site[size_t(sy) * w + sx];
    }
  }
}

namespace {

// Sliding extreme over [i - radius, i + radius] of n values spaced by step;
// keep(a, b) says whether a beats b.
template <typename T, typename Keep>
void extreme_line(T* p, int n, int step, int radius, std::vector<T>* scratch, Keep keep) {
  scratch->resize(n);
  std::deque<int> window;  // indices whose values get worse from front to back
  int next = 0;
  for (int i = 0; i < n; ++i) {
    const int hi = std::min(n - 1, i + radius);
    for (; next <= hi; ++next) {
      // An older value that does not beat the newcomer also leaves the window earlier, so it can
      // never be the extreme again. The minimum of 5, 3, 4, 6 with radius 1 drops the 5 at once
      // and gives 3, 3, 3, 4.
      while (!window.empty() && !keep(p[size_t(window.back()) * step], p[size_t(next) * step]))
        window.pop_back();
      window.push_back(next);
    }
    while (window.front() < i - radius) window.pop_front();
    (*scratch)[i] = p[size_t(window.front()) * step];
  }
  // Copied back only now, because the window still reads cells before i.
  for (int i = 0; i < n; ++i) p[size_t(i) * step] = (*scratch)[i];
}

template <typename T, typename Keep>
void extreme_filter(int w, int h, std::vector<T>* values, int radius, Keep keep) {
  std::vector<T> scratch;
  for (int y = 0; y < h; ++y)
    extreme_line(values->data() + size_t(y) * w, w, 1, radius, &scratch, keep);
  for (int x = 0; x < w; ++x) extreme_line(values->data() + x, h, w, radius, &scratch, keep);
}

template <typename T>
bool smaller(T a, T b) {
  return a < b;
}
template <typename T>
bool larger(T a, T b) {
  return a > b;
}

}  // namespace

void min_filter(int w, int h, std::vector<uint8_t>* values, int radius) {
  extreme_filter(w, h, values, radius, smaller<uint8_t>);
}
void min_filter(int w, int h, std::vector<uint16_t>* values, int radius) {
  extreme_filter(w, h, values, radius, smaller<uint16_t>);
}
void max_filter(int w, int h, std::vector<uint8_t>* values, int radius) {
  extreme_filter(w, h, values, radius, larger<uint8_t>);
}
void max_filter(int w, int h, std::vector<uint16_t>* values, int radius) {
  extreme_filter(w, h, values, radius, larger<uint16_t>);
}
