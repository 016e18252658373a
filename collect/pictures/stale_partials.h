#pragma once

#include <QString>

namespace lumotra {

// Clears what earlier saves left in the dated folders directly under `output_root`: a
// half-written file (a killed program's) is deleted; a whole one (a save whose rename was
// refused) takes the name it was saved for when that name is free, and goes when a picture of
// the very same bytes is there already, so that no picture is ever lost or replaced. Only the
// program's own partials are touched: regular files named for a picture name, older than
// `min_age_seconds` (a save in progress elsewhere is left alone). Links and junctions are never
// followed, and everything else is left as it is.
void remove_stale_partials(const QString& output_root, int min_age_seconds);

} // namespace lumotra
