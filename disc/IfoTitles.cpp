#include "disc/IfoTitles.h"

#include <algorithm>
#include <map>

namespace {

int FromBcd(std::uint8_t value)
{
    return (value >> 4) * 10 + (value & 0x0f);
}

// The IFO's times count whole seconds in BCD and then frames at the rate its two top bits give:
// 1 for 25 fps, 3 for 29.97 fps.
std::int64_t TicksOf(const dvd_time_t& time)
{
    const std::int64_t seconds = FromBcd(time.hour) * 3600LL + FromBcd(time.minute) * 60 + FromBcd(time.second);
    const int rate = time.frame_u >> 6;
    const std::int64_t frameTicks = rate == 1 ? 3600 : 3003;
    return seconds * 90000 + FromBcd(time.frame_u & 0x3f) * frameTicks;
}

bool IsOtherAngle(const cell_playback_t& cell)
{
    return cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && cell.block_mode != BLOCK_MODE_FIRST_CELL;
}

const char* FormatName(int audioFormat)
{
    switch (audioFormat) {
    case 0: return "ac3";
    case 2:
    case 3: return "mp2";
    case 4: return "lpcm";
    case 6: return "dts";
    default: return nullptr;
    }
}

// The demuxer's id of sound stream `number` of a format: private stream 1's substreams for AC-3,
// DTS and LPCM, the MPEG audio stream ids for MPEG audio.
std::int32_t StreamIdOf(int audioFormat, int number)
{
    switch (audioFormat) {
    case 0: return 0x80 + number;
    case 2:
    case 3: return 0x1c0 + number;
    case 4: return 0xa0 + number;
    case 6: return 0x88 + number;
    default: return 0;
    }
}

std::string LanguageOf(const audio_attr_t& attributes)
{
    // A language type of 1 says the code is set; two lowercase letters, ISO 639-1.
    const char first = static_cast<char>(attributes.lang_code >> 8);
    const char second = static_cast<char>(attributes.lang_code & 0xff);
    if (attributes.lang_type != 1 || first < 'a' || first > 'z' || second < 'a' || second > 'z')
        return {};
    return std::string{first, second};
}

// The sound streams the program chain makes available, in its order, with the title set's
// attributes for each.
void ReadAudioStreams(const vtsi_mat_t& attributes, const pgc_t& chain, DvdTitle& title)
{
    const int listed = std::min<int>(attributes.nr_of_vts_audio_streams, 8);
    for (int i = 0; i < listed; ++i) {
        const std::uint16_t control = chain.audio_control[i];
        if (!(control & 0x8000))
            continue;
        const audio_attr_t& attribute = attributes.vts_audio_attr[i];
        const char* format = FormatName(attribute.audio_format);
        if (!format)
            continue;
        DvdAudioStream stream;
        stream.streamId = StreamIdOf(attribute.audio_format, (control >> 8) & 0x1f);
        stream.language = LanguageOf(attribute);
        stream.format = format;
        stream.channels = attribute.channels + 1;
        title.audioStreams.push_back(stream);
    }
}

const pgc_t* ChainOf(const ifo_handle_t& ifo, int chainNumber)
{
    const pgcit_t* table = ifo.vts_pgcit;
    if (!table || chainNumber < 1 || chainNumber > table->nr_of_pgci_srp)
        return nullptr;
    return table->pgci_srp[chainNumber - 1].pgc;
}

// Appends the chain's cells, angle 1, to the title; `firstCellIndex` gets the index in the
// title's cells of each of the chain's cells (the next one kept for a cell of another angle).
void AppendCells(const pgc_t& chain, DvdTitle& title, std::vector<std::size_t>& firstCellIndex)
{
    firstCellIndex.assign(chain.nr_of_cells + 1u, 0);
    for (int i = 0; i < chain.nr_of_cells; ++i) {
        firstCellIndex[i] = title.cells.size();
        const cell_playback_t& cell = chain.cell_playback[i];
        if (IsOtherAngle(cell) || cell.last_sector < cell.first_sector)
            continue;
        title.cells.push_back(DvdCell{cell.first_sector, cell.last_sector, TicksOf(cell.playback_time)});
    }
    firstCellIndex[chain.nr_of_cells] = title.cells.size();
}

std::int64_t TicksBefore(const DvdTitle& title, std::size_t cellIndex)
{
    std::int64_t ticks = 0;
    for (std::size_t i = 0; i < cellIndex && i < title.cells.size(); ++i)
        ticks += title.cells[i].ticks;
    return ticks;
}

}  // namespace

bool ReadTitleFromIfo(const ifo_handle_t& ifo, std::int32_t titleNumberInSet, DvdTitle& title, std::string& error)
{
    const vts_ptt_srpt_t* parts = ifo.vts_ptt_srpt;
    if (!parts || !ifo.vtsi_mat || titleNumberInSet < 1 || titleNumberInSet > parts->nr_of_srpts) {
        error = "its title set's IFO does not list it";
        return false;
    }
    const ttu_t& unit = parts->title[titleNumberInSet - 1];
    // A title may run through several program chains: each is played once, in the order its
    // chapters first name it.
    std::map<int, std::vector<std::size_t>> cellIndexOfChain;
    for (int part = 0; part < unit.nr_of_ptts; ++part) {
        const ptt_info_t& chapter = unit.ptt[part];
        const pgc_t* chain = ChainOf(ifo, chapter.pgcn);
        if (!chain || !chain->program_map || !chain->cell_playback || chapter.pgn < 1 ||
            chapter.pgn > chain->nr_of_programs) {
            error = "chapter " + std::to_string(part + 1) + " points to no program";
            return false;
        }
        auto [known, isNew] = cellIndexOfChain.try_emplace(chapter.pgcn);
        if (isNew) {
            if (title.audioStreams.empty())
                ReadAudioStreams(*ifo.vtsi_mat, *chain, title);
            title.ticks += TicksOf(chain->playback_time);
            AppendCells(*chain, title, known->second);
        }
        const std::vector<std::size_t>& firstCellIndex = known->second;
        const int entryCell = chain->program_map[chapter.pgn - 1];
        if (entryCell < 1 || entryCell > chain->nr_of_cells) {
            error = "chapter " + std::to_string(part + 1) + " starts at no cell";
            return false;
        }
        const std::size_t firstCell = firstCellIndex[entryCell - 1];
        title.chapterTicks.push_back(TicksBefore(title, firstCell));
        title.chapterCells.push_back(firstCell);
    }
    if (title.cells.empty()) {
        error = "it has no cells";
        return false;
    }
    return true;
}
