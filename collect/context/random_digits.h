#pragma once

#include <QString>

namespace lumotra {

// `count` decimal digits, each drawn uniformly from the program's one generator. The
// generator is seeded once from an unpredictable source and guarded, so concurrent callers
// never share a draw.
QString random_digits(int count);

} // namespace lumotra
