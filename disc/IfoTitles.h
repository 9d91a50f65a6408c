// Turning libdvdread's IFO records into DvdTitle: the cells of a title in playing order with
// angle 1, its chapters' start times and its sound streams. Kept apart from CDvdDisc so that
// the walking of program chains reads as one piece.
#pragma once

#include <cstdint>
#include <string>

#include "disc/DvdTitle.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_types.h>
}

// Fills `title` (whose number and titleSet are set) from its title set's IFO; `titleNumberInSet`
// is the title's number within the set. False, with `error` saying why, when the IFO does not
// describe the title.
[[nodiscard]] bool ReadTitleFromIfo(const ifo_handle_t& titleSetIfo, std::int32_t titleNumberInSet, DvdTitle& title,
                                    std::string& error);
