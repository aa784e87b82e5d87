// The race record's reader on any file: records come from other machines
// (a player's report, a ghost's source) and are read by the replay, the
// client's watching and its ghosts. Whatever reads must stay inside the
// file, hand out only events of whole blocks, end its walk of the events,
// and a record compared with itself must come out the same.
#include "fuzz/fuzz.h"
#include "record/record.h"
#include "record/results.h"
#include "replay/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const record_file r = parse_record(data, size);
  if (r.status == record_bad) {
    FUZZ_CHECK(!r.problem.empty());
  } else {
    FUZZ_CHECK(r.whole_bytes <= size);
    FUZZ_CHECK(r.events.size() <= size);
    FUZZ_CHECK(r.status != record_complete || r.has_end);
    FUZZ_CHECK(r.head.slot_count <= record_slots);
    event_cursor c = make_event_cursor(r);
    static record_event e;
    size_t events = 0;
    while (next_event(&c, &e)) {
      FUZZ_CHECK(c.pos <= r.events.size());
      FUZZ_CHECK(e.slot >= 0 && e.slot < record_slots);
      FUZZ_CHECK(e.name_length < record_name_size || e.kind != event_join);
      FUZZ_CHECK(e.count <= record_max_keys);
      FUZZ_CHECK(++events <= r.events.size());
    }
    const replay_result same = compare_records(r, r);
    FUZZ_CHECK(same.verdict == replay_same);
  }
  // The same bytes as the events of a record that reads (its blocks'
  // checks would keep most changed bytes from the event reader).
  {
    static record_file events;
    events.status = record_torn;
    events.has_end = false;
    events.head.slot_count = 0;
    events.events.assign(data, data + size);
    event_cursor c = make_event_cursor(events);
    static record_event e;
    while (next_event(&c, &e)) {
      FUZZ_CHECK(c.pos <= size);
      FUZZ_CHECK(e.slot >= 0 && e.slot < record_slots);
      FUZZ_CHECK(e.count <= record_max_keys);
    }
    FUZZ_CHECK(compare_records(events, events).verdict == replay_same);
  }
  // The same bytes as a results file.
  const results_read results =
      parse_results(std::string(reinterpret_cast<const char*>(data), size));
  best_laps_table(results.races);
  return 0;
}
