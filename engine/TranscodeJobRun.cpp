// CTranscodeJob: configuring the components for the opened input, and the top-level run with
// its optional first pass and further inputs.
#include "engine/TranscodeJob.h"
#include "engine/JobComponents.h"
#include "fields/FieldCadence.h"
#include "engine/PresetRules.h"
#include "engine/SameFile.h"
#include "common/LanguageCodes.h"
#include "common/Trace.h"
#include "ffmpeg/FfmpegError.h"

#include <algorithm>
#include <ctime>

namespace {

// A picture may wait in the encoder (B-frame decisions, look-ahead, frame threads) and then in
// the B-frame queue before its duration is taken from the ring; a few more cover the pictures
// the decoder hands out ahead of the encoder.
constexpr std::int32_t kRingMargin = 8;

// The last colour primaries and transfer characteristics x264 can signal: SMPTE ST 432-1 and
// ARIB STD-B67 (hybrid log-gamma).
constexpr int kX264LastPrimaries = AVCOL_PRI_SMPTE432;
constexpr int kX264LastTransfer = AVCOL_TRC_ARIB_STD_B67;

bool IsSdrPrimaries(int primaries)
{
    return primaries != AVCOL_PRI_BT2020;
}

bool IsSdrTransfer(int transfer)
{
    return transfer != AVCOL_TRC_SMPTE2084 && transfer != AVCOL_TRC_ARIB_STD_B67 && transfer != AVCOL_TRC_BT2020_10 &&
           transfer != AVCOL_TRC_BT2020_12 && transfer != AVCOL_TRC_SMPTE428;
}

}  // namespace

bool CTranscodeJob::Configure()
{
    if (OutputIsAnInput())
        return false;
    const bool resizeReady = decoder->SetupResize(options->outputWidth, options->outputHeight) == 0;
    DescribeOutputColour();
    const bool audioWritable = ConfigureAudioEncoder();
    bool videoWritable = ConfigureVideoEncoder();
    if (decoder->HasVideo() && options->videoEnabled == 1 && options->resize == 1 && !resizeReady) {
        Trace("qlm: error: pictures cannot be resized to %d x %d\n", options->outputWidth,
              options->outputHeight);
        videoWritable = false;
    }
    SizeFrameDurationRing();
    return CreateOutputFile(videoWritable, audioWritable);
}

// Creating the output truncates it: when it is one of the inputs, the movie would be lost.
bool CTranscodeJob::OutputIsAnInput() const
{
    const char* output = options->outputPath;
    const char* first = pathList ? pathList[0] : nullptr;
    for (std::int32_t i = 0; i < std::max<std::int32_t>(options->inputCount, 1); ++i) {
        const char* input = i == 0 ? first : options->inputPaths ? options->inputPaths[i] : nullptr;
        if (IsSameFile(output, input)) {
            Trace("qlm: error: the output %s is the input %s, choose another name\n", output, input);
            return true;
        }
    }
    return false;
}

// Pictures leave the RGB round trip in limited range with the matrix players assume for the
// output's size, and the stream says so; primaries and transfer are the source's, which the
// conversion leaves as they are, or what is usual for the size. HDR and BT.2020 pictures are
// SDR BT.709 by then (the decoder maps them), and no 8-bit output is ever tagged HLG, PQ or
// BT.2020: those values give way to the usual ones too.
void CTranscodeJob::DescribeOutputColour()
{
    const int width = options->outputWidth;
    const int height = options->outputHeight;
    const YuvMatrix matrix = OutputMatrixFor(width, height);
    decoder->SetOutputMatrix(matrix);

    const bool hd = IsHdPicture(width, height);
    const int sourceHeight = decoder->VideoHeight();
    const bool pal = !hd && (sourceHeight == 576 || sourceHeight == 288);
    // Values H.264 names and x264 knows, not "unspecified" (2) nor reserved (0, 3), codes both
    // tables share.
    const auto specified = [](int value, int highest) { return value != 0 && value != 2 && value != 3 && value <= highest; };
    const bool mapped = decoder->ConvertsToSdr();
    const int primaries = mapped || !IsSdrPrimaries(decoder->SourcePrimaries()) ? AVCOL_PRI_UNSPECIFIED
                                                                               : decoder->SourcePrimaries();
    const int transfer = mapped || !IsSdrTransfer(decoder->SourceTransfer()) ? AVCOL_TRC_UNSPECIFIED
                                                                            : decoder->SourceTransfer();
    videoSettings->colourPrimaries = specified(primaries, kX264LastPrimaries) ? primaries : hd ? AVCOL_PRI_BT709
                                                                                      : pal ? AVCOL_PRI_BT470BG
                                                                                            : AVCOL_PRI_SMPTE170M;
    videoSettings->colourTransfer =
        specified(transfer, kX264LastTransfer) ? transfer : hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    videoSettings->colourMatrix = matrix == YuvMatrix::Bt709                        ? AVCOL_SPC_BT709
                                  : videoSettings->colourPrimaries == AVCOL_PRI_BT470BG ? AVCOL_SPC_BT470BG
                                                                                    : AVCOL_SPC_SMPTE170M;
}

// True when the audio track can be written or is not wanted.
bool CTranscodeJob::ConfigureAudioEncoder()
{
    audioSettings->sampleRate = decoder->AudioSampleRate();
    audioSettings->channels = decoder->AudioChannels();
    const bool opened = aacEncoder->Configure(*audioSettings) && aacEncoder->Open();
    const bool wanted = decoder->HasAudio() && options->audioEnabled == 1;
    if (wanted && !opened && aacEncoder->LackedMemory())
        Trace("qlm: error: too little memory to open the AAC encoder\n");
    else if (wanted && !opened)
        Trace("qlm: error: the AAC encoder cannot encode %d Hz with %d channels at %d kbit/s\n",
              audioSettings->sampleRate, audioSettings->channels, audioSettings->bitrateKbps);
    return opened || !wanted;
}

// True when the video track can be written or is not wanted.
bool CTranscodeJob::ConfigureVideoEncoder()
{
    CompleteVideoSettings(*options, SourceTimingOf(*decoder), *videoSettings);
    const bool opened = encoder->Configure(*videoSettings) && encoder->Open() && encoder->Sps();
    const bool wanted = decoder->HasVideo() && options->videoEnabled == 1;
    if (wanted && !opened)
        Trace("qlm: error: the H.264 encoder refused the settings for %d x %d\n",
              videoSettings->width, videoSettings->height);
    return opened || !wanted;
}

// A DVD title's sound says its language (ISO 639-1); the file's track wants ISO 639-2/T.
void CTranscodeJob::PassAudioLanguage()
{
    const std::string& disc = decoder->AudioLanguage();
    if (disc.size() != 2)
        return;
    const std::string language = Iso639_2FromIso639_1(disc.c_str());
    if (language.empty() || !writer->SetAudioLanguage(language))
        Trace("qlm: the sound's language \"%s\" cannot be written, it stays undetermined\n", disc.c_str());
    else
        Trace("qlm: the sound's language is %s\n", language.c_str());
}

// The file is created only once both encoders are ready, so that an encode that cannot start
// leaves an existing file of that name alone.
bool CTranscodeJob::CreateOutputFile(bool videoWritable, bool audioWritable)
{
    if (!videoWritable || !audioWritable)
        return false;
    writer->Reset(optimizePass);
    writer->Create(options->outputPath ? options->outputPath : "");
    writer->SetTimeScale(kTicksPerSecond);
    writer->SetStartDelay(options->startDelay);
    bool tracksAdded = writer->HasFile();
    if (decoder->HasVideo() && options->videoEnabled == 1) {
        tracksAdded = writer->AddVideoTrack(encoder->Sps(), encoder->SpsSize(), options->outputWidth,
                                            options->outputHeight, kTicksPerSecond) && tracksAdded;
        // Players that take the picture's shape from the container rather than the SPS need it
        // there too when the pixels are kept as stored.
        const bool square = videoSettings->squarePixels != 0;
        // False only without the video track, which AddVideoTrack has reported already.
        (void)writer->SetSampleAspectRatio(square ? 1 : videoSettings->sarWidth,
                                           square ? 1 : videoSettings->sarHeight);
        tracksAdded = writer->AddSps(encoder->Sps(), encoder->SpsSize()) && tracksAdded;
        tracksAdded = writer->AddPps(encoder->Pps(), encoder->PpsSize()) && tracksAdded;
    }
    if (decoder->HasAudio() && options->audioEnabled == 1) {
        const bool described = aacEncoder->GetDecoderConfig(writer->AudioConfigData(), writer->AudioConfigSize()) == 0;
        tracksAdded = writer->AddAudioTrack(aacEncoder->SampleRate()) && described && tracksAdded;
        PassAudioLanguage();
    }
    if (!tracksAdded)
        Trace("qlm: error: the tracks of %s cannot be written\n",
              options->outputPath ? options->outputPath : "(no output path)");
    return tracksAdded;
}

// Every picture takes one duration from the decoder's ring, but only once the encoder and the
// B-frame queue hand its access unit on (and, for interlaced input, once the field stage has
// handed the picture on); the ring must hold the durations of all pictures in between or the
// oldest would be overwritten.
void CTranscodeJob::SizeFrameDurationRing()
{
    const std::int32_t queued = std::max<std::int32_t>(kQueuedBFrameEntries, videoSettings->maxBFrames);
    decoder->SetFrameDurationCapacity(encoder->MaximumDelayedFrames() + queued + CFieldCadence::kHeldPictures +
                                      kRingMargin);
}

bool CTranscodeJob::Run()
{
    startTime.store(std::time(nullptr));
    if (videoSettings->passMode == PassMode::kFirst && videoSettings->rcMode == RcMode::kBitRate) {
        RunFirstPass();
        if (!running.load())
            return false;
        if (!ReopenForSecondPass())
            return false;
    }
    // The zero-duration copy of the first intra frame opens the file, and only the file: the
    // first access unit may come out of the encoder while a further input is read, and a
    // further input continues the track, where a sample of no length would be refused.
    firstFrame = true;
    StartAudioAlignment();
    RunPass();
    RunFurtherInputs();
    Flush();
    PassChapters();
    Trace("sys: done - video pts %lld\n", static_cast<long long>(videoPts));
    if (reportFrameRate)
        Trace("sys: FPS %.2lf\n", CurrentFps());
    if (EndedByFailure()) {
        TraceFailure();
        return false;
    }
    return SoundWasDecoded() && decoder->InputReadable();
}

bool CTranscodeJob::EndedByFailure() const
{
    return encoder->Failed() || decoder->InputFailure().code < 0;
}

// One line for the failure that ended the run, with where the file now ends, so that a partial
// file is never taken for the movie.
void CTranscodeJob::TraceFailure() const
{
    const char* output = options->outputPath ? options->outputPath : "the output";
    const CMediaDecoder::Failure& input = decoder->InputFailure();
    if (input.code < 0)
        Trace("qlm: error: %s the input failed at byte %lld (%.2f s): %s; %s ends there, at %.2f s\n",
              input.reading ? "reading" : "decoding", static_cast<long long>(input.position), input.seconds,
              FfmpegErrorText(input.code).text, output, OutputSeconds());
    else
        Trace("qlm: error: the H.264 encoder failed at picture %d; %s ends there, at %.2f s\n", videoFrameCount,
              output, OutputSeconds());
}

// Where the file's movie ends: its pictures, or its sound where it goes on (a file the failure
// left without pictures keeps the sound read so far).
double CTranscodeJob::OutputSeconds() const
{
    const double pictures = decoder->HasVideo() && options->videoEnabled == 1
                                ? static_cast<double>(writer->VideoDecodeEnd() + firstPictureOffset) / kTicksPerSecond
                                : 0.0;
    const std::int32_t rate = aacEncoder->SampleRate();
    const double sound = rate > 0 ? static_cast<double>(PresentedSoundSamples()) / rate : 0.0;
    return std::max(pictures, sound);
}

// The sound waits for the first picture that reaches the file, unless none will.
void CTranscodeJob::StartAudioAlignment()
{
    const bool pictures = decoder->HasVideo() && options->videoEnabled == 1;
    audioAlignment.Start(aacEncoder->SampleRate(), aacEncoder->Channels(), pictures);
    chapterTimes.Start(decoder->Chapters());
    firstPictureTime = CAudioAlignment::kNoTime;
    firstPictureNoted = false;
    firstPictureOffset = 0;
    picturesFromDecoder = 0;
    soundSamples = 0;
}

// A DVD title's chapters where its pictures put them. A title of one chapter has nothing to
// mark, and an input without chapters adds none: their files stay without a chapter track.
void CTranscodeJob::PassChapters()
{
    if (chapterTimes.Starts().size() < 2)
        return;
    for (std::size_t i = 0; i < chapterTimes.Starts().size(); ++i)
        Trace("qlm: chapter %zu at %.3f s\n", i + 1, chapterTimes.Starts()[i] / 90000.0);
    if (!writer->SetChapters(chapterTimes.Starts()))
        Trace("qlm: the chapters cannot be written\n");
}

// A sound track that could not be decoded at all is written as silence of no length: the
// conversion lost the sound and must say so. A stop before the first sound is not such a loss.
bool CTranscodeJob::SoundWasDecoded() const
{
    if (!decoder->HasAudio() || options->audioEnabled != 1 || decoder->DecodedAudioSamples() > 0 ||
        !decoder->IsFinished())
        return true;
    Trace("qlm: error: the input's sound could not be decoded, the file has no sound\n");
    return false;
}

// The second pass reads the input again from the start with a new decoder and encodes with a
// new encoder that reads the first pass's statistics. The audio encoder and the file stay: the
// file keeps the video track and parameter sets it was given by Configure. False when the input
// cannot be opened again (moved or deleted since the first pass) or the new encoder cannot be
// opened: nothing could be written then.
bool CTranscodeJob::ReopenForSecondPass()
{
    // x264 writes a picture's statistics when it encodes it; the pictures it still holds must be
    // encoded too, or the second pass would have more pictures than the statistics describe.
    while (encoder->DelayedFrames() > 0 && encoder->Flush()) {
    }
    decoder->Close();
    decoder = std::make_unique<CMediaDecoder>();
    if (!decoder->Open(pathList) || !decoder->OpenCodecs()) {
        Trace("qlm: error: the second pass cannot start, the input cannot be read again\n");
        return false;
    }
    // The same size as the first pass's, whose failure Configure has reported.
    (void)decoder->SetupResize(options->outputWidth, options->outputHeight);
    videoSettings->passMode = PassMode::kSecond;
    encoder->Close();
    encoder = std::make_unique<CH264Encoder>();
    const bool opened = encoder->Configure(*videoSettings) && encoder->Open();
    SizeFrameDurationRing();
    videoFrameCount = 0;
    anyPictureEncoded = false;
    if (!opened)
        Trace("qlm: error: the second pass cannot start, the H.264 encoder refused its settings\n");
    return opened;
}

// Further inputs are joined onto the first: only the decoder is replaced, everything downstream
// carries over. Pictures of another size are resized to the output size.
void CTranscodeJob::RunFurtherInputs()
{
    for (std::int32_t i = 1; i < options->inputCount; ++i) {
        if (videoSettings->passMode == PassMode::kFirst || videoSettings->rcMode == RcMode::kBitRate ||
            EndedByFailure() || CannotGoOn())
            break;
        if (!OpenFurtherInput(options->inputPaths[i]))
            continue;
        options->resize = 1;
        audioAlignment.StopFollowing();
        RunPass();
    }
}

// The decoder is replaced only once the next input has opened: the pictures still held by the
// encoder take their durations from the current one, and an input that cannot be opened leaves
// the run as it was.
bool CTranscodeJob::OpenFurtherInput(const char* path)
{
    auto next = std::make_unique<CMediaDecoder>();
    // The decoders open before the input takes the place of the one before, so that an input
    // they cannot read is skipped like one that cannot be opened at all.
    if (!path || !next->OpenInput(path) || !next->OpenCodecs()) {
        Trace("qlm: input %s cannot be opened, skipped\n", path ? path : "(none)");
        return false;
    }
    decoder->Close();
    decoder = std::move(next);
    // A size that cannot be resized shows per picture: each is replaced by the one before.
    (void)decoder->SetupResize(options->outputWidth, options->outputHeight);
    SizeFrameDurationRing();
    return true;
}
