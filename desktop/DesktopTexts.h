// Every text the desktop program shows, in UTF-8.
#pragma once

namespace texts {

constexpr const char* kProgramName = "QuillmarXP";
constexpr const char* kAboutMenuItem = "バージョン情報 QuillmarXP(&A)...";   // IDS_ABOUTBOX

constexpr const char* kDropPrompt = "この Window に ムービーファイルを ドラッグ＆ドロップ してください";
constexpr const char* kUnsupportedFile = "サポートしていないムービーファイルです";
constexpr const char* kCheckFormatHint = "サポート形式を確かめてから再試行してください";
// The gap before エンコード is one ideographic space.
constexpr const char* kChooseOutput = "出力ファイル名を指定後　エンコードが開始されます";
constexpr const char* kEncoding = "MPEG4(H.264/AVC + AAC) 形式でエンコード中です";
constexpr const char* kFinished = "エンコードが終了しました";
// Shown instead of kFinished after a stop; the gap is one ideographic space.
constexpr const char* kStopped = "エンコードを中止しました　出力ファイルは中止した所までです";
// Why an encode did not start, shown with the dialog ready for another output name; the gaps
// are ideographic spaces.
constexpr const char* kOutputIsFolder = "同じ名前のフォルダがあります　別の名前を指定してください";
constexpr const char* kOutputNotWritable = "出力ファイルを作成できません　別の場所を指定してください";
constexpr const char* kEncoderRefused = "エンコーダがこのムービーの設定を受け付けませんでした";
// Shown instead of kFinished when the output file could not be written completely (a full disk).
constexpr const char* kFileIncomplete = "出力ファイルを最後まで書き込めませんでした";
// Shown when the output file chosen is the movie being converted; the gap is one ideographic space.
constexpr const char* kOutputIsInput = "入力と同じファイルです　別の名前を指定してください";
// Shown instead of kFinished when a failure ended the encode early (the movie could not be read
// on, an encoder ran out of memory): the file holds the movie up to there. The gap is one
// ideographic space.
constexpr const char* kEndedByFailure = "エラーで中断しました　出力ファイルは中断した所までです";
// Shown instead of kFinished when the file is complete but its index could not be moved to the
// front (no room for the rewrite); the gap is one ideographic space.
constexpr const char* kNotOptimized = "最適化できませんでした　出力ファイルは最適化前のままです";
// Shown instead of kFinished when the movie's sound could not be decoded at all.
constexpr const char* kSoundLost = "音声をデコードできませんでした";

constexpr const char* kStartButton = "出力ファイル指定 ＆ エンコード開始";
constexpr const char* kStopButton = "エンコード中止";
constexpr const char* kFinishedButton = "エンコード終了";

constexpr const char* kSecondsLeft = "%lld 秒";
constexpr const char* kMinutesLeft = "%lld 分";
constexpr const char* kFramesPerSecond = "%2.1f";

constexpr const char* kDefaultOutputName = "output.mp4";
constexpr const char* kDefaultSuffix = "mp4";

constexpr const char* kConfigureFailed = "Init Codecs failuer\n";   // on standard output

}  // namespace texts
