// Numbers as people write them: times ("six thirty" 6:30, "six o'clock" 6:00), years ("twenty
// nineteen" 2019), percentages ("fifteen percent" 15%), money ("twenty five dollars" $25),
// dates ("december eleventh" december 11), decimals ("two point five" 2.5), and counts and
// ordinals of ten and above ("three hundred and forty" 340, "twenty first" 21st). Below ten,
// a count in prose stays a word ("three good things").
#pragma once

#include <vector>

#include "WrittenText.h"

namespace vorel::linuxplatform {

// Writes the number words among `words` (lower case) as numbers. A number never reaches past a
// mark: it takes the mark and the pause of its last word, and the phrase of its first.
void writeNumbers(std::vector<WrittenWord>& words);

}  // namespace vorel::linuxplatform
