// CDvdTitleStream: one title's cells as one stream of program-stream bytes, in playing order,
// read from the title set's VOB files sector by sector: what the program-stream demuxer reads
// instead of a file. Nothing of the title is copied to disk.
//
// Unreadable sectors (a scratched disc) are left out and counted; the stream goes on behind
// them. A scrambled (CSS) pack ends the stream: IsScrambled then says why.
//
// Threads: one, the job's.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/DvdDisc.h"
#include "disc/DvdTitle.h"

class CDvdTitleStream {
public:
    static constexpr std::uint32_t kSectorsPerRead = 32;

    // Opens the VOB files of the title's set; false, with a "dvd: error:" line, when they are
    // missing or end before the title's cells do, and false without a line when the title's
    // packs are scrambled (IsScrambled).
    [[nodiscard]] bool Open(const CDvdDisc& disc, const DvdTitle& title);
    void Close();

    // Up to `size` bytes of the title into `data`: the count, 0 at the end of the title, -1 after
    // a scrambled pack.
    int Read(std::uint8_t* data, int size);

    bool IsScrambled() const { return scrambled; }
    std::int64_t SkippedSectors() const { return skippedSectors; }
    // The index of the cell that the byte at `position` of the stream came from; -1 for a
    // position not read yet or none at all.
    std::int32_t CellAt(std::int64_t position) const;
    // How far the reading has come on the title's time line, 90 kHz: the cells before the
    // current one whole, and the current one in proportion to its sectors read.
    std::int64_t PlayedTicks() const;

private:
    bool HasScrambledCells();
    bool FillBuffer();
    std::uint32_t ReadSectors(std::uint32_t first, std::uint32_t count);
    std::uint32_t SkipUnreadable(std::uint32_t first, std::uint32_t wanted);
    bool CheckScrambling(std::uint32_t count);

    const DvdTitle* title = nullptr;
    DvdFilePtr vobs;
    std::vector<std::uint8_t> buffer;
    std::size_t bufferUsed = 0;
    std::size_t bufferFilled = 0;
    std::size_t cellIndex = 0;
    std::uint32_t nextSector = 0;       // within the current cell
    std::int64_t ticksBeforeCell = 0;   // the playback time of the cells before the current one
    std::int64_t bytesHandedOut = 0;
    // Where in the stream each cell entered so far begins, in bytes: the stream's positions
    // (those of the demuxer's packets) back to cells.
    std::vector<std::int64_t> cellStarts;
    std::int64_t skippedSectors = 0;
    std::uint32_t failedInARow = 0;
    bool scrambled = false;
};
