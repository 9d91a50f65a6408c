#include "disc/DvdTitleStream.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <dvdread/dvd_reader.h>
}

#include "common/Trace.h"
#include "disc/PackScrambling.h"

static_assert(DVD_VIDEO_LB_LEN == kDvdSectorBytes);

namespace {

long ReadFromDisc(dvd_file_s* file, int firstSector, std::size_t count, std::uint8_t* data)
{
    return static_cast<long>(DVDReadBlocks(file, firstSector, count, data));
}

}  // namespace

CDvdTitleStream::CDvdTitleStream() : readSectors(ReadFromDisc)
{
}

bool CDvdTitleStream::Open(const CDvdDisc& disc, const DvdTitle& chosen)
{
    Close();
    vobs = disc.OpenTitleSetVobs(chosen.titleSet);
    if (!vobs) {
        Trace("dvd: error: the VOB files of title set %d (VTS_%02d_1.VOB ...) are missing or cannot be opened\n",
              chosen.titleSet, chosen.titleSet);
        return false;
    }
    const ssize_t sectors = DVDFileSize(vobs.get());
    std::uint32_t lastSector = 0;
    for (const DvdCell& cell : chosen.cells) {
        lastSector = std::max(lastSector, cell.lastSector);
    }
    if (sectors <= 0 || static_cast<std::uint64_t>(sectors) <= lastSector) {
        Trace("dvd: error: the VOB files of title set %d end at sector %lld, before title %d does (sector %u): "
              "a VOB file is missing or cut short\n",
              chosen.titleSet, static_cast<long long>(sectors), chosen.number, lastSector);
        Close();
        return false;
    }
    title = &chosen;
    buffer.resize(kSectorsPerRead * kDvdSectorBytes);
    cellStarts.reserve(chosen.cells.size());
    // A scrambled title is refused before anything is written, wherever its scrambling starts
    // (the check marks the stream scrambled).
    return !HasScrambledCells();
}

// The first sectors of the cells, up to 64 cells spread over the title: a CSS disc scrambles the
// pictures and sound of every cell of a protected title.
bool CDvdTitleStream::HasScrambledCells()
{
    constexpr std::uint32_t kSectorsLooked = 16;
    const std::size_t step = title->cells.size() / 64 + 1;
    for (std::size_t i = 0; i < title->cells.size(); i += step) {
        const DvdCell& cell = title->cells[i];
        const std::uint32_t count = std::min(kSectorsLooked, cell.lastSector - cell.firstSector + 1);
        const std::uint32_t read = ReadSectors(cell.firstSector, count);
        if (!CheckScrambling(read))
            return true;
    }
    return false;
}

void CDvdTitleStream::Close()
{
    vobs.reset();
    title = nullptr;
    bufferUsed = bufferFilled = 0;
    cellIndex = 0;
    nextSector = 0;
    ticksBeforeCell = 0;
    bytesHandedOut = 0;
    cellStarts.clear();
    skippedSectors = 0;
    failedInARow = 0;
    scrambled = false;
}

int CDvdTitleStream::Read(std::uint8_t* data, int size)
{
    if (!title || scrambled)
        return -1;
    int copied = 0;
    while (copied < size) {
        if (bufferUsed == bufferFilled && !FillBuffer())
            break;
        const std::size_t part = std::min<std::size_t>(bufferFilled - bufferUsed, static_cast<std::size_t>(size - copied));
        std::memcpy(data + copied, buffer.data() + bufferUsed, part);
        bufferUsed += part;
        copied += static_cast<int>(part);
    }
    if (copied == 0 && scrambled)
        return -1;
    return copied;
}

// The next run of readable sectors of the current cell, or of the cells after it.
bool CDvdTitleStream::FillBuffer()
{
    bufferUsed = bufferFilled = 0;
    while (cellIndex < title->cells.size()) {
        const DvdCell& cell = title->cells[cellIndex];
        const std::uint32_t left = cell.lastSector - cell.firstSector + 1 - nextSector;
        if (left == 0) {
            ticksBeforeCell += cell.ticks;
            ++cellIndex;
            nextSector = 0;
            continue;
        }
        if (nextSector == 0 && cellStarts.size() == cellIndex)
            cellStarts.push_back(bytesHandedOut);
        const std::uint32_t wanted = std::min(left, kSectorsPerRead);
        const std::uint32_t read = ReadSectors(cell.firstSector + nextSector, wanted);
        if (read == 0) {
            nextSector += SkipUnreadable(left);
            continue;
        }
        nextSector += read;
        failedInARow = 0;
        if (!CheckScrambling(read))
            return false;
        bufferFilled = read * kDvdSectorBytes;
        bytesHandedOut += static_cast<std::int64_t>(bufferFilled);
        return true;
    }
    return false;
}

// Reads what it can of `count` sectors from `first`: a failed read of several is tried again
// sector by sector, so that one bad sector costs only itself.
std::uint32_t CDvdTitleStream::ReadSectors(std::uint32_t first, std::uint32_t count)
{
    const long read = readSectors(vobs.get(), static_cast<int>(first), count, buffer.data());
    if (read > 0)
        return static_cast<std::uint32_t>(read);
    if (count == 1)
        return 0;
    std::uint32_t good = 0;
    while (good < count &&
           readSectors(vobs.get(), static_cast<int>(first + good), 1, buffer.data() + good * kDvdSectorBytes) == 1)
        ++good;
    return good;
}

// How many sectors to pass over after an unreadable one: one at first, then more and more while
// reads keep failing, so that a damaged stretch of a disc is crossed in bounded time.
std::uint32_t CDvdTitleStream::SkipUnreadable(std::uint32_t left)
{
    ++failedInARow;
    const std::uint32_t stride = failedInARow < 16 ? 1u : std::min<std::uint32_t>(1024, 1u << std::min(failedInARow - 12, 10u));
    const std::uint32_t skipped = std::min(stride, left);
    skippedSectors += skipped;
    return skipped;
}

bool CDvdTitleStream::CheckScrambling(std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (IsScrambledPack(buffer.data() + i * kDvdSectorBytes)) {
            scrambled = true;
            return false;
        }
    }
    return true;
}

std::int32_t CDvdTitleStream::CellAt(std::int64_t position) const
{
    if (position < 0 || position >= bytesHandedOut)
        return -1;
    // The last cell that starts at or before the position.
    const auto after = std::upper_bound(cellStarts.begin(), cellStarts.end(), position);
    return static_cast<std::int32_t>(after - cellStarts.begin()) - 1;
}

std::int64_t CDvdTitleStream::PlayedTicks() const
{
    if (!title)
        return 0;
    std::int64_t ticks = ticksBeforeCell;
    if (cellIndex < title->cells.size()) {
        const DvdCell& cell = title->cells[cellIndex];
        const std::int64_t sectors = cell.lastSector - cell.firstSector + 1;
        ticks += cell.ticks * nextSector / sectors;
    }
    return ticks;
}
