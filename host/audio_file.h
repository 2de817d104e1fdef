// Audio files as kv30-host and kv30-render write them, through libsndfile: WAV (float32, pcm24,
// pcm16) that becomes RF64 by itself past 4 GiB, RF64, FLAC (16 or 24 bits), and the lossy MP3,
// Ogg Vorbis and Opus, encoded from the float samples.
//
// A regular file is written under a temporary name beside the target, made with exclusive
// creation (never an existing name, never through a link), and renamed over the target only
// when it is complete: an interrupted or failed render leaves nothing behind. Standard output
// ("-"), a FIFO or a device is written in place, never replaced: the file is first completed
// in an unnamed spool file in $TMPDIR (libsndfile cannot write WAV headers to a pipe, and
// only a complete file has exact sizes), then copied to it.
//
// A WAV file whose longest possible length fits a 32-bit RIFF header is written as classic
// WAV; one that could pass 4 GiB is written as RF64 that libsndfile turns back into WAV
// (WAVE_FORMAT_EXTENSIBLE) on completion when it stayed small (SFC_RF64_AUTO_DOWNGRADE). No
// render ever gets a wrapped header. One thread uses one AudioFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace kv30::host {

enum class Container { Wav, Rf64, Flac, Mp3, OggVorbis, Opus };
enum class SampleEncoding { Float32, Pcm24, Pcm16 };

struct AudioFormat {
  Container container = Container::Wav;
  SampleEncoding encoding = SampleEncoding::Float32;  // the lossy ones take float32 only
  // 0..1, 1 the best: libsndfile's compression level is 1 - quality. MP3: LAME's quality and
  // bit rate; Ogg Vorbis: the VBR quality; Opus: the bit rate; FLAC: lossless, lower quality
  // only means more effort for a smaller file. Negative: the codec's default.
  double quality = -1.0;
};

// Whether the container's samples are encoded with loss (MP3, Ogg Vorbis, Opus).
bool isLossy(Container container);

// The format a path's extension names: ".flac" FLAC with 24 bits, ".rf64" RF64, ".mp3" MP3,
// ".ogg"/".oga" Ogg Vorbis, ".opus" Opus; anything else WAV; float32 except FLAC.
AudioFormat formatForPath(const std::string& path);

// True when the file name ends in an extension formatForPath does not know (".wav" and a name
// without an extension are known).
bool hasUnknownExtension(const std::string& path);

// The extensions formatForPath knows, for messages: ".wav, .rf64, .flac, .mp3, .ogg, .opus".
const char* knownExtensions();

// Applies a --format word to `format`: "float32", "pcm24", "pcm16" choose the sample encoding;
// "wav", "rf64" choose the container; "flac" chooses FLAC (24 bits unless 16 were chosen),
// "flac24", "flac16" FLAC with those bits; "mp3", "ogg" (Vorbis), "opus" the lossy containers.
// False for any other word.
bool applyFormatName(const std::string& name, AudioFormat& format);

// Whether `name` is a --format word that chooses a container.
bool namesContainer(const std::string& name);

// Empty when `format` can be written, else why not (FLAC holds no float samples, the lossy
// formats are encoded from float samples).
std::string formatProblem(const AudioFormat& format);

// Empty when the format takes `sampleRate`, else a message naming the rates it takes.
std::string rateProblem(const AudioFormat& format, int sampleRate);

// The usual extension of the format's files: ".wav", ".rf64", ".flac", ".mp3", ".ogg", ".opus".
const char* extensionFor(const AudioFormat& format);

std::int64_t bytesPerFrame(const AudioFormat& format, int channels);

// Largest audio data a classic WAV file is given: its RIFF size (32 bits) counts everything
// after the first 8 bytes, and the header before the data takes less than this margin.
inline constexpr std::int64_t kClassicWavDataLimit = 0xFFFFFFFFll - 4096;

// Whether a WAV render of at most `maxFrames` frames could pass the classic header's limit
// (and so starts as RF64). A negative `maxFrames` means "unknown": it could.
bool couldPassClassicWav(std::int64_t maxFrames, const AudioFormat& format, int channels);

// Converts to 16-bit samples with TPDF dither: two uniform values of one LSB each, summed,
// added before rounding; the result is clamped and NaN gives 0. Deterministic for a seed.
class TpdfDither {
 public:
  explicit TpdfDither(std::uint32_t seed = 0x4B563330u) : state_(seed) {}
  std::int16_t toPcm16(float sample);

 private:
  float uniform();  // -0.5 .. 0.5
  std::uint32_t state_;
};

// Plain rounding to 24 bits (no dither), clamped, NaN as 0; in the upper 24 bits of an int.
std::int32_t toPcm24(float sample);

// The descriptor libsndfile writes through our I/O callbacks, the first errno they met, and
// the bytes written but not yet handed to the descriptor. libsndfile writes a few kilobytes per
// call; they go out in runs of up to 1 MiB (one system call per run), always at the
// descriptor's own position, so a seek, read or size query hands them over first and the
// finished file has the same bytes.
struct DescriptorIoState {
  int descriptor = -1;
  int firstErrno = 0;
  std::vector<char> pending;  // capacity reserved when the file opens
};

class AudioFile {
 public:
  AudioFile() = default;
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;
  ~AudioFile();  // abandons the file unless finish() succeeded

  // Opens `path` ("-" for standard output) for at most `maxFrames` frames (negative:
  // unknown). Returns an empty string or the error; an existing folder is refused.
  std::string open(const std::string& path, int sampleRate, int channels, AudioFormat format,
                   std::int64_t maxFrames = -1);
  // Opens libsndfile's virtual I/O (SF_VIRTUAL_IO) with the same header choices as a file.
  std::string openVirtual(void* virtualIo, void* user, int sampleRate, int channels, AudioFormat format,
                          std::int64_t maxFrames = -1);
  // Appends `frames` frames, one pointer per channel. Returns an empty string or the error.
  std::string write(const float* const* channels, int frames);
  // Completes the file (and renames the temporary to the target). Empty string or the error.
  std::string finish();
  // Closes and removes the temporary; a stream is closed as it stands.
  void abandon();

  // The temporary being written ("" for streams): what a signal handler must remove.
  const std::string& temporaryPath() const { return temporaryPath_; }
  std::int64_t framesWritten() const { return framesWritten_; }

 private:
  std::string start(void* virtualIo, void* user, int sampleRate, int channels, AudioFormat format,
                    std::int64_t maxFrames);
  // What went wrong with the file so far ("" when nothing did): the first failed write, seek
  // or read of libsndfile's, which libsndfile itself does not always report (FLAC's encoder
  // drops them on closing).
  std::string ioProblem() const;
  std::string copySpoolToStream();

  sf_private_tag* file_ = nullptr;
  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;        // what libsndfile writes: the temporary or the spool file
  DescriptorIoState io_;       // what libsndfile's calls on descriptor_ met
  int streamDescriptor_ = -1;  // standard output, FIFO or device the spool goes to
  bool ownsStream_ = false;
  AudioFormat format_;
  int channels_ = 0;
  std::int64_t framesWritten_ = 0;
  TpdfDither dither_;
  // Interleaved frames on their way to libsndfile, kept from call to call.
  std::vector<float> floats_;
  std::vector<int> ints_;
  std::vector<short> shorts_;
};

// Writes whole channels (equal lengths) to `path` in one go. Returns an empty string or the error.
std::string writeAudioFile(const std::string& path, const float* const* channels, int channelCount, std::int64_t frames,
                           int sampleRate, AudioFormat format = {});

}  // namespace kv30::host
