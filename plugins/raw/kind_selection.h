// Which kinds a deep scan looks for: each kind's default, then the user's
// kind-selection file, then an optional list a front end sets for one
// program run (without touching the user's file).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "carve_kind.h"

namespace carve {

struct KindChoice {
    const Kind* kind;
    uint32_t enabled;
};

// The selection file: "$HOME/.deepsift.cfg" when HOME is set, else
// "deepsift.cfg" in the current folder.
std::string selection_file_path();

// Applies the lines of a selection file: "ext,enable..." enables the kinds
// with that extension, "ext,<anything else>" disables them; a line that
// begins with the comma applies to the kinds without an extension; lines
// without a comma are skipped.
void apply_selection_text(std::span<KindChoice> choices, const std::string& text);

// Keeps only the kinds that can give one of `extensions` (a kind's own
// extension or one its header test gives); the kinds without an extension
// (structure markers) keep their state.
void apply_extension_filter(std::span<KindChoice> choices, const std::vector<std::string>& extensions);

// The selection for the next deep scan: defaults, the file, then the
// front end's extension list (comma-separated; empty = none).
std::vector<KindChoice> load_kind_selection(std::span<const Kind> kinds, const std::string& file_path,
                                            const std::string& extension_list);

}  // namespace carve
