// CDeinterlacer: libpostproc set up once per picture size.
#include "decoder/Deinterlacer.h"

extern "C" {
#include <libpostproc/postprocess.h>
}

void CDeinterlacer::ModeFreer::operator()(void* m) const
{
    pp_free_mode(m);
}

void CDeinterlacer::ContextFreer::operator()(void* c) const
{
    pp_free_context(c);
}

CDeinterlacer::CDeinterlacer() = default;
CDeinterlacer::~CDeinterlacer() = default;

bool CDeinterlacer::Run(const AVFrame& source, AVFrame& destination, int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (!mode)
        mode.reset(pp_get_mode_by_name_and_quality("fd", PP_QUALITY_MAX));
    if (!context || contextWidth != width || contextHeight != height) {
        context.reset(pp_get_context(width, height, PP_FORMAT_420 | PP_CPU_CAPS_AUTO));
        contextWidth = width;
        contextHeight = height;
    }
    if (!mode || !context)
        return false;

    const std::uint8_t* sourcePlanes[3] = {source.data[0], source.data[1], source.data[2]};
    // Without a quantiser table the filter needs none: deinterlacing does not look at it.
    pp_postprocess(sourcePlanes, source.linesize, destination.data, destination.linesize, width, height, nullptr, 0,
                   mode.get(), context.get(), source.pict_type);
    return true;
}
