// Where the list keeps its database when no --db names one.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "listserver/listserver.h"

namespace {

// Makes folder and the folders above it that are missing (for the user
// alone); false with what went wrong.
bool make_folders(const std::string& folder, std::string* error) {
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the folder '" + part + "': " + std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "'" + folder + "' is not a folder";
    return false;
  }
  return true;
}

}  // namespace

bool default_database_path(std::string* path, std::string* error) {
  const char* state = std::getenv("STATE_DIRECTORY");
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (state != nullptr && *state != '\0') {
    // systemd made it; with several, the first.
    folder = state;
    folder = folder.substr(0, folder.find(':'));
  } else {
    // As the XDG rules say, a relative XDG_STATE_HOME is ignored.
    if (xdg != nullptr && xdg[0] == '/') {
      folder = std::string(xdg) + "/rallox";
    } else if (home != nullptr && home[0] == '/') {
      folder = std::string(home) + "/.local/state/rallox";
    } else {
      *error = "neither XDG_STATE_HOME nor HOME names a folder";
      return false;
    }
    if (!make_folders(folder, error)) return false;
  }
  *path = folder + "/listserver.db";
  return true;
}
