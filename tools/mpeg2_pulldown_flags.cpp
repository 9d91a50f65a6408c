// Turns a progressive MPEG-2 video elementary stream, one coded picture per film frame, into
// soft-pulldown film as NTSC DVDs carry it, and wraps it in a minimal program stream.
//
// FFmpeg's encoder cannot write pulldown flags, so they are patched in: progressive_sequence is
// cleared and every picture gets progressive_frame = 1 with the 3:2 pattern in top_field_first
// and repeat_first_field. The frame rate code stays 29.97.
//
// The time stamps are ours too: remuxing the bare elementary stream leaves FFmpeg to guess them;
// it leaves I- and P-pictures without a PTS, and with -fflags +genpts the last one is a field
// off. Here every picture gets the PTS of its first field and the DTS of a decoder that runs one
// picture ahead of display. The program stream is only an intermediate for ffmpeg to read: no
// system header, no buffer model.
//
// Usage: mpeg2_pulldown_flags IN.m2v OUT.mpg
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
    std::size_t start;  // first byte of its sequence header, GOP header or picture header
    long display;
};

// Display position 0..3 of each 3:2 cycle gets T B T | B T | B T B | T B: the field parity
// alternates without a break and four film frames fill ten fields.
constexpr bool kTopFirst[4] = {true, false, false, true};
constexpr bool kRepeat[4] = {true, false, true, false};

// The first field of film frame d, on the 90 kHz clock. A field lasts 1501.5 ticks; rounding
// each time stamp on its own keeps the half ticks from adding up.
std::int64_t FieldTime(long d)
{
    const std::int64_t fields = (5 * static_cast<std::int64_t>(d) + 1) / 2;
    return fields * 3003 / 2;
}

void PutTimeStamp(Bytes& out, int prefix, std::int64_t t)
{
    out.push_back(static_cast<std::uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 22));
    out.push_back(static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 7));
    out.push_back(static_cast<std::uint8_t>(((t << 1) & 0xFE) | 1));
}

int Fail(const char* message)
{
    std::fprintf(stderr, "mpeg2_pulldown_flags: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: mpeg2_pulldown_flags IN.m2v OUT.mpg");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return Fail("cannot read the input");
    Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Pictures come in decode order and the pattern follows display order. temporal_reference
    // counts from 0 at each GOP header, so the display position is the number of pictures coded
    // before that GOP header plus temporal_reference; that holds for open GOPs too, whose leading
    // B-pictures belong to the new GOP.
    std::vector<Picture> pictures;
    std::set<long> displayed;
    std::size_t unitStart = 0;  // where the next picture's headers begin
    bool unitOpen = false;
    bool extensionDue = false;
    long gopBase = 0;
    long sequenceExtensions = 0;
    for (std::size_t i = 0; i + 9 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        std::uint8_t* p = &es[i];
        if ((p[3] == 0xB3 || p[3] == 0xB8 || p[3] == 0x00) && !unitOpen) {
            unitStart = i;
            unitOpen = true;
        }
        if (p[3] == 0xB8) {
            gopBase = static_cast<long>(pictures.size());
        } else if (p[3] == 0x00) {
            if (extensionDue)
                return Fail("a picture has no picture coding extension (MPEG-1?)");
            const long display = gopBase + ((p[4] << 2) | (p[5] >> 6));
            if (!displayed.insert(display).second)
                return Fail("two pictures share one display position");
            pictures.push_back({unitStart, display});
            unitOpen = false;
            extensionDue = true;
        } else if (p[3] == 0xB5 && (p[4] >> 4) == 1) {
            p[5] &= ~0x08;  // progressive_sequence
            ++sequenceExtensions;
        } else if (p[3] == 0xB5 && (p[4] >> 4) == 8 && extensionDue) {
            if ((p[6] & 0x03) != 3)
                return Fail("field pictures cannot carry pulldown flags");
            if ((p[7] & 0x40) == 0)
                return Fail("a progressive frame must use frame prediction and frame DCT only");
            const int phase = static_cast<int>(pictures.back().display % 4);
            p[7] = (p[7] & ~0x83) | (kTopFirst[phase] ? 0x80 : 0) | (kRepeat[phase] ? 0x02 : 0)
                   | 0x01;  // chroma_420_type must equal progressive_frame
            p[8] |= 0x80;   // progressive_frame
            extensionDue = false;
        }
    }
    if (sequenceExtensions == 0 || pictures.empty())
        return Fail("no MPEG-2 sequence extension or picture found");
    if (extensionDue)
        return Fail("the last picture has no picture coding extension");
    if (*displayed.rbegin() != static_cast<long>(pictures.size()) - 1)
        return Fail("display positions do not run from 0 without gaps");

    // One pack header, then each picture in PES packets of at most 64000 bytes; only the first
    // carries time stamps, so that they belong to the picture that starts in it. The first
    // picture is decoded one 29.97 frame before it is shown, which keeps every DTS positive.
    Bytes ps = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    const std::int64_t base = 3003;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const std::size_t end = k + 1 < pictures.size() ? pictures[k + 1].start : es.size();
        const std::int64_t pts = base + FieldTime(pictures[k].display);
        const std::int64_t dts = k == 0 ? 0 : base + FieldTime(static_cast<long>(k) - 1);
        for (std::size_t from = pictures[k].start; from < end; from += 64000) {
            const std::size_t size = std::min<std::size_t>(64000, end - from);
            const bool first = from == pictures[k].start;
            const int stampBytes = !first ? 0 : pts == dts ? 5 : 10;
            const std::size_t length = 3 + stampBytes + size;
            ps.insert(ps.end(), {0, 0, 1, 0xE0, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(first ? 0x84 : 0x80),
                                 static_cast<std::uint8_t>(stampBytes == 10 ? 0xC0 : stampBytes ? 0x80 : 0),
                                 static_cast<std::uint8_t>(stampBytes)});
            if (stampBytes)
                PutTimeStamp(ps, stampBytes == 10 ? 3 : 2, pts);
            if (stampBytes == 10)
                PutTimeStamp(ps, 1, dts);
            ps.insert(ps.end(), es.begin() + static_cast<std::ptrdiff_t>(from),
                      es.begin() + static_cast<std::ptrdiff_t>(from + size));
        }
    }
    ps.insert(ps.end(), {0, 0, 1, 0xB9});

    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(ps.data()), static_cast<std::streamsize>(ps.size()));
    if (!out.flush())
        return Fail("cannot write the output");
    return 0;
}
