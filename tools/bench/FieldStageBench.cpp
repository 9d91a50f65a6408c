// Times the field stage on real interlaced pictures (raw yuv420p, as ffmpeg writes them): every
// picture pushed and everything handed out popped, as the job does, in thread CPU time per
// picture, the best and the median of the rounds. It reports what the stage made of the
// pictures (frames, pictures left out, sections), so that a run shows it timed the work it
// was meant to.
//
//   quillmar_field_stage_bench IN.yuv WIDTH HEIGHT [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchClock.h"
#include "fields/FieldCadence.h"

namespace {

bool Read(const char* path, int width, int height, std::vector<FramePtr>& pictures)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in)
        return false;
    for (;;) {
        FramePtr picture = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
        bool complete = picture != nullptr;
        for (int plane = 0; plane < 3 && complete; ++plane) {
            const int planeWidth = plane ? (width + 1) / 2 : width;
            const int planeHeight = plane ? (height + 1) / 2 : height;
            for (int y = 0; y < planeHeight && complete; ++y)
                complete = std::fread(picture->data[plane] + y * picture->linesize[plane], 1,
                                      static_cast<std::size_t>(planeWidth), in) == static_cast<std::size_t>(planeWidth);
        }
        if (!complete)
            break;
        pictures.push_back(std::move(picture));
    }
    std::fclose(in);
    return !pictures.empty();
}

struct Made {
    int frames = 0;
    int leftOut = 0;
    int sections = 0;
};

Made RunAll(CFieldCadence& stage, const std::vector<FramePtr>& pictures)
{
    Made made;
    CadenceFrame frame;
    auto popAll = [&] {
        while (stage.Pop(frame)) {
            made.frames += frame.leftOut ? 0 : 1;
            made.leftOut += frame.leftOut ? 1 : 0;
            made.sections += frame.sectionStarts ? 1 : 0;
        }
    };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        FieldPicture source;
        source.number = static_cast<std::int32_t>(i + 1);
        source.ticks = 3003;
        stage.Push(*pictures[i], source);
        popAll();
    }
    stage.EndStretch();
    popAll();
    return made;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IN.yuv WIDTH HEIGHT [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    std::vector<FramePtr> pictures;
    if (width <= 0 || height <= 0 || !Read(argv[1], width, height, pictures)) {
        std::fprintf(stderr, "cannot read %dx%d pictures from %s\n", width, height, argv[1]);
        return 1;
    }
    CFieldCadence stage;
    bool allocated = true;
    Made made;
    // Each round starts afresh, as a conversion does; the allocation is not timed.
    const bench::Timing timing = bench::Time(
        rounds, [&] { made = RunAll(stage, pictures); }, [&] { allocated = allocated && stage.SetSize(width, height); });
    if (!allocated) {
        std::fprintf(stderr, "cannot allocate the stage at %dx%d\n", width, height);
        return 1;
    }
    const double count = static_cast<double>(pictures.size());
    std::printf("stage %dx%d: %zu pictures -> %d frames, %d left out, %d sections; best %.3f ms, median %.3f ms per "
                "picture\n",
                width, height, pictures.size(), made.frames, made.leftOut, made.sections, timing.best / count,
                timing.median / count);
    return 0;
}
