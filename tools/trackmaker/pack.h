#ifndef RALLOX_TOOLS_TRACKMAKER_PACK_H
#define RALLOX_TOOLS_TRACKMAKER_PACK_H

#include <string>
#include <vector>

#include "tools/trackmaker/build.h"

// Every file the pack consists of, relative to the data folder, in the
// order they are written.
std::vector<std::string> pack_files();

// The entries of a track list that no recipe makes (tracks drawn by hand),
// verbatim and in order, read ten lines an entry as the programs read them;
// their names in *names when given.
std::string entries_of_no_recipe(const std::string& list_text,
                                 std::vector<std::string>* names = nullptr);

// Builds every track and writes the whole pack into dir (created if
// missing): tracks/list.txt, tracks/NAME.png and tracks/NAME_function.png
// for each track, sprites/carA.png and sprites/font.png. The builds are
// handed back for reporting. False with a reason on the first failure.
// With a non-empty `only`, just the tracks named there (a track maker's
// trial; list.txt then lists only them of the recipes).
// The tracks of an existing list.txt that no recipe makes are kept: their
// entries follow the recipes' in the new list, as they were, and their
// files and tracks/checkpoints.txt are never touched.
// With options.debug, a track that fails still leaves what was made of it
// (for the viewer).
bool write_pack(const std::string& dir, const std::vector<std::string>& only,
                std::vector<track_build>* builds, std::string* error,
                const build_options& options = {});

#endif
