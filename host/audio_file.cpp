/*
 * Turns planar float channels into a finished audio file through libsndfile, either under a
 * temporary name that replaces the target or through a spool file copied to a stream. The path or
 * a format word yields an AudioFormat, which is checked before AudioFile creates anything; open()
 * then hands libsndfile a table of callbacks that buffer writes in the object's DescriptorIoState.
 * write() interleaves and converts frames in small chunks, and finish() closes the encoder,
 * flushes the buffer and publishes the result. The first errno met by a callback is sticky, so
 * write() and finish() can report a failure libsndfile has swallowed. Error paths end in
 * abandon(), at the latest through the destructor, and it may be called repeatedly.
 */
#include "host/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/temporary_file.h"

namespace kv30::host {

namespace {

constexpr int kChunkFrames = 1024;  // frames converted per libsndfile call
// start() refuses more channels than this, so a chunk holds at most 1024 * 8 = 8192 samples and
// the int index arithmetic in write() cannot overflow.
constexpr int kMaxChannels = 8;

// Ignores case in the text only: the suffix is compared as given, so callers must pass it in lower
// case. "Take.FLAC" matches ".flac".
bool endsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  if (text.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i]) return false;
  return true;
}

// libsndfile's subtype bits, to be OR-ed with a container's major format. start() uses them for
// lossless containers only, since a lossy format already carries its own subtype.
int encodingBits(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Float32: return SF_FORMAT_FLOAT;
    case SampleEncoding::Pcm24: return SF_FORMAT_PCM_24;
    case SampleEncoding::Pcm16: return SF_FORMAT_PCM_16;
  }
  return 0;
}

// The file creation mask, read without changing it (umask() would, for every thread).
mode_t creationMask() {
  // The kernel prints the mask in octal after a six-character label, hence the offset 6 and base
  // 8: "Umask:" followed by 0022 gives 022, and a new file then gets 0666 & ~022 = 0644.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  // Used when the status file cannot be read or has no such line.
  return 022;
}

// Reads errno at the time of the call, so call it directly after the failed operation, before
// anything else can change errno.
std::string describeErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

// libsndfile's calls on the file, through our own I/O so that every failure is seen: the
// first errno is kept (libsndfile, and FLAC's encoder below it, may drop it).
void keepFirstErrno(DescriptorIoState* file) {
  // Zero means "no failure" to ioProblem(), so a failure that left errno at 0 is stored as EIO.
  // Later errors are ignored because they are often just consequences of the first.
  if (file->firstErrno == 0) file->firstErrno = errno != 0 ? errno : EIO;
}

constexpr std::size_t kWriteRunBytes = std::size_t{1} << 20;  // bytes handed to write(2) at once

// Writes `count` bytes at the descriptor's position; returns how many went out.
sf_count_t writeAll(DescriptorIoState* file, const char* data, sf_count_t count) {
  // write(2) may accept fewer bytes than asked, so the loop continues from where it stopped; an
  // interrupted call is simply repeated.
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t wrote = ::write(file->descriptor, data + done, static_cast<std::size_t>(count - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that takes nothing sets no errno. Treating it as a full disk ends the loop and
      // gives the user a meaningful message.
      if (wrote == 0) errno = ENOSPC;
      keepFirstErrno(file);
      break;
    }
    done += wrote;
  }
  return done;
}

// Hands the pending bytes to the descriptor; false (the errno kept) when not all went out.
bool handOverPending(DescriptorIoState* file) {
  // The buffer is emptied even after a failure, so the bytes that did go out are not written twice
  // at a later position. The loss is not silent: firstErrno stays set and finish() refuses to
  // publish the file.
  const auto size = static_cast<sf_count_t>(file->pending.size());
  const bool whole = size == 0 || writeAll(file, file->pending.data(), size) == size;
  file->pending.clear();
  return whole;
}

// The callback table for sf_open_virtual. The lambdas capture nothing, as they must convert to
// plain C function pointers; their state arrives through `user`, which is the AudioFile's io_.
SF_VIRTUAL_IO descriptorIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) -> sf_count_t {
    auto* file = static_cast<DescriptorIoState*>(user);
    // fstat sees only what reached the descriptor, so buffered bytes have to go out first or the
    // reported length would be too short.
    if (!handOverPending(file)) return -1;
    struct stat status {};
    if (fstat(file->descriptor, &status) != 0) {
      keepFirstErrno(file);
      return -1;
    }
    return status.st_size;
  };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    auto* file = static_cast<DescriptorIoState*>(user);
    // Buffered bytes belong at the current position. Moving first would put them at the new
    // offset, for instance over a header libsndfile is about to rewrite.
    if (!handOverPending(file)) return -1;
    const off_t at = lseek(file->descriptor, offset, whence);
    if (at < 0) keepFirstErrno(file);
    return at;
  };
  io.read = [](void* data, sf_count_t count, void* user) -> sf_count_t {
    auto* file = static_cast<DescriptorIoState*>(user);
    if (!handOverPending(file)) return 0;
    sf_count_t done = 0;
    // Collects short reads until the request is met; a result of 0 from read(2) is the end of the
    // file and leaves a short count.
    while (done < count) {
      const ssize_t got =
          ::read(file->descriptor, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) keepFirstErrno(file);
      if (got <= 0) break;
      done += got;
    }
    return done;
  };
  io.write = [](const void* data, sf_count_t count, void* user) -> sf_count_t {
    auto* file = static_cast<DescriptorIoState*>(user);
    const char* bytes = static_cast<const char*>(data);
    const auto size = static_cast<std::size_t>(count);
    // Keeps the buffer within its 1 MiB reservation. With 1,048,000 bytes pending, a call with
    // 1,000 more would pass 1,048,576, so the old bytes go out and the new ones start a fresh run.
    if (file->pending.size() + size > kWriteRunBytes && !handOverPending(file)) return 0;
    // The buffer is empty here: with a block this large, any pending byte would have exceeded the
    // limit above. Writing directly therefore keeps the byte order and saves a copy.
    if (size >= kWriteRunBytes) return writeAll(file, bytes, count);
    file->pending.insert(file->pending.end(), bytes, bytes + size);
    // Success here means only "accepted". A disk error on these bytes shows up at a later
    // hand-over, which is why finish() flushes and checks once more.
    return count;
  };
  io.tell = [](void* user) -> sf_count_t {
    auto* file = static_cast<DescriptorIoState*>(user);
    const off_t at = lseek(file->descriptor, 0, SEEK_CUR);
    if (at < 0) {
      keepFirstErrno(file);
      return at;
    }
    // The logical position includes what is still buffered: with the descriptor at 4096 and 100
    // bytes pending, libsndfile is told 4196. No flush is needed, so asking costs no write.
    return at + static_cast<sf_count_t>(file->pending.size());
  };
  return io;
}

}  // namespace

bool isLossy(Container container) {
  return container == Container::Mp3 || container == Container::OggVorbis || container == Container::Opus;
}

AudioFormat formatForPath(const std::string& path) {
  AudioFormat format;
  if (endsWith(path, ".flac"))
    format = {Container::Flac, SampleEncoding::Pcm24};
  else if (endsWith(path, ".rf64"))
    format.container = Container::Rf64;
  else if (endsWith(path, ".mp3"))
    format.container = Container::Mp3;
  else if (endsWith(path, ".ogg") || endsWith(path, ".oga"))
    format.container = Container::OggVorbis;
  else if (endsWith(path, ".opus"))
    format.container = Container::Opus;
  return format;
}

// formatForPath falls back to WAV for anything it does not recognise, so a WAV answer for a name
// that does not end in .wav or .wave exposes an unknown extension. "take.aiff" gives true,
// "take.flac" false.
bool hasUnknownExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Only the last path component counts; otherwise the dot in "mix.v2/take" would be read as an
  // extension.
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;  // no extension (or a hidden name)
  if (endsWith(name, ".wav")) return false;
  return formatForPath(name).container == Container::Wav && !endsWith(name, ".wave");
}

const char* knownExtensions() { return ".wav, .rf64, .flac, .mp3, .ogg, .opus"; }

bool namesContainer(const std::string& name) {
  for (const char* word : {"wav", "rf64", "flac", "flac24", "flac16", "mp3", "ogg", "opus"})
    if (name == word) return true;
  return false;
}

// Words build on what `format` already holds, so their order can matter. The result may be a
// combination that cannot be written, such as FLAC followed by "float32"; formatProblem is what
// rejects it.
bool applyFormatName(const std::string& name, AudioFormat& format) {
  if (name == "float32")
    format.encoding = SampleEncoding::Float32;
  else if (name == "pcm24")
    format.encoding = SampleEncoding::Pcm24;
  else if (name == "pcm16")
    format.encoding = SampleEncoding::Pcm16;
  else if (name == "wav" || name == "rf64") {
    format.container = name == "wav" ? Container::Wav : Container::Rf64;
  } else if (name == "flac") {
    format.container = Container::Flac;
    // Float is the default encoding and FLAC cannot hold it, so it becomes 24 bits, while an
    // earlier "pcm16" is kept.
    if (format.encoding == SampleEncoding::Float32) format.encoding = SampleEncoding::Pcm24;
  } else if (name == "flac24")
    format = {Container::Flac, SampleEncoding::Pcm24};
  else if (name == "flac16")
    format = {Container::Flac, SampleEncoding::Pcm16};
  else if (name == "mp3")
    format.container = Container::Mp3;
  else if (name == "ogg")
    format.container = Container::OggVorbis;
  else if (name == "opus")
    format.container = Container::Opus;
  else
    return false;
  return true;
}

std::string formatProblem(const AudioFormat& format) {
  if (format.container == Container::Flac && format.encoding == SampleEncoding::Float32)
    return "FLAC holds 16 or 24-bit samples, not float32 (use --format pcm24 or pcm16)";
  // Skips the dot of the extension, so the message starts with "mp3", "ogg" or "opus".
  if (isLossy(format.container) && format.encoding != SampleEncoding::Float32)
    return std::string(extensionFor(format) + 1) +
           " is encoded from the float samples: pcm24 and pcm16 do not apply (use --quality)";
  return {};
}

std::string rateProblem(const AudioFormat& format, int sampleRate) {
  const std::string rate = std::to_string(sampleRate) + " Hz";
  switch (format.container) {
    case Container::Opus:
      for (int taken : {8000, 12000, 16000, 24000, 48000})
        if (sampleRate == taken) return {};
      return "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not " + rate;
    case Container::Mp3:
      if (sampleRate <= 48000) return {};
      return "MP3 takes rates up to 48000 Hz, not " + rate;
    case Container::OggVorbis:
      if (sampleRate <= 192000) return {};
      return "Ogg Vorbis takes rates up to 192000 Hz, not " + rate;
    default: return {};
  }
}

const char* extensionFor(const AudioFormat& format) {
  switch (format.container) {
    case Container::Wav: return ".wav";
    case Container::Rf64: return ".rf64";
    case Container::Flac: return ".flac";
    case Container::Mp3: return ".mp3";
    case Container::OggVorbis: return ".ogg";
    case Container::Opus: return ".opus";
  }
  return ".wav";
}

std::int64_t bytesPerFrame(const AudioFormat& format, int channels) {
  // For the lossy containers this is the size of the float samples going in, not of the encoded
  // output.
  const int bytes = format.encoding == SampleEncoding::Pcm16 ? 2 : format.encoding == SampleEncoding::Pcm24 ? 3 : 4;
  return static_cast<std::int64_t>(bytes) * channels;
}

// A linear congruential generator, wrapping modulo 2^32. The low 8 bits, the weakest in such a
// generator, are dropped; the remaining 24 fit a float exactly and give a value from -0.5 up to
// but not including 0.5.
float TpdfDither::uniform() {
  state_ = state_ * 1664525u + 1013904223u;
  return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

std::int16_t TpdfDither::toPcm16(float sample) {
  // Drawn before the NaN check, so each sample uses exactly two values and a NaN does not shift
  // the noise of the samples after it.
  const float noise = uniform() + uniform();  // triangular, -1 .. 1 LSB
  if (std::isnan(sample)) return 0;
  // Noise can push full scale out of range: 1.0 with noise 0.6 gives 32767.6, which rounds to
  // 32768 and is clamped to 32767. The clamp must precede the cast, since converting an
  // out-of-range float to an integer is undefined.
  const float scaled = std::nearbyint(sample * 32767.0f + noise);
  if (scaled < -32768.0f) return -32768;
  if (scaled > 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

std::int32_t toPcm24(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::nearbyint(sample * 8388607.0f);
  std::int32_t value = 0;
  if (scaled < -8388608.0f)
    value = -8388608;
  else if (scaled > 8388607.0f)
    value = 8388607;
  else
    value = static_cast<std::int32_t>(scaled);
  // libsndfile takes the top bits of an int when writing 24-bit samples. 1.0 becomes 8388607, then
  // 0x7FFFFF00. The shift is done unsigned because left-shifting a negative value is undefined
  // before C++20.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8);
}

AudioFile::~AudioFile() { abandon(); }

bool couldPassClassicWav(std::int64_t maxFrames, const AudioFormat& format, int channels) {
  // Divides the limit instead of multiplying the frames, so a huge frame count cannot overflow.
  // Stereo float32 takes 8 bytes per frame: 4294963199 / 8 allows 536870399 frames, and one more
  // starts as RF64. `channels` must not be 0.
  return maxFrames < 0 || maxFrames > kClassicWavDataLimit / bytesPerFrame(format, channels);
}

std::string AudioFile::open(const std::string& path, int sampleRate, int channels, AudioFormat format,
                            std::int64_t maxFrames) {
  // Drops whatever an earlier open() left, so one object can write several files in turn.
  abandon();
  path_ = path;
  struct stat target {};
  const bool exists = path != "-" && stat(path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) return "'" + path + "' is a folder; name an output file";
  // Both checks come before anything is created or opened, so a refused format leaves the target
  // and its folder untouched.
  if (std::string problem = formatProblem(format); !problem.empty()) return problem;
  if (std::string problem = rateProblem(format, sampleRate); !problem.empty()) return problem;

  if (path == "-" || (exists && !S_ISREG(target.st_mode))) {
    // A stream: written in place after completion in an unnamed spool file.
    if (path == "-") {
      streamDescriptor_ = STDOUT_FILENO;
    } else {
      // Opening a FIFO for writing blocks until a reader has it open. O_NOCTTY keeps a terminal
      // given as the path from becoming the controlling terminal.
      streamDescriptor_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (streamDescriptor_ < 0) return describeErrno("cannot open '" + path + "'");
      // Only descriptors opened here are closed by abandon(); standard output belongs to the
      // process and stays open.
      ownsStream_ = true;
    }
    std::string error;
    descriptor_ = makeScratchFile("spool", error);
    if (descriptor_ < 0) {
      // The stream is already open at this point and has to be released.
      abandon();
      return error;
    }
  } else {
    removeStaleTemporaries(path);
    std::string error;
    descriptor_ = makeTemporaryBeside(path, temporaryPath_, error);
    if (descriptor_ < 0) return error;
    // mkostemps makes the file private; the finished file keeps the replaced file's
    // permissions, or gets the usual ones.
    fchmod(descriptor_, exists ? (target.st_mode & 0777) : (0666 & ~creationMask()));
  }
  // The state must be ready before start(), because libsndfile may call the callbacks while it is
  // still opening.
  io_.descriptor = descriptor_;
  io_.firstErrno = 0;
  io_.pending.clear();
  io_.pending.reserve(kWriteRunBytes);
  // A local table is enough, as libsndfile copies it. The pointer to io_ is kept until sf_close,
  // so the AudioFile must stay at its address, which the deleted copy operations help to ensure.
  SF_VIRTUAL_IO io = descriptorIo();
  return start(&io, &io_, sampleRate, channels, format, maxFrames);
}

std::string AudioFile::openVirtual(void* virtualIo, void* user, int sampleRate, int channels, AudioFormat format,
                                   std::int64_t maxFrames) {
  // Leaves io_ without a descriptor and without an error: the caller's callbacks do the I/O, and
  // failures are reported only through libsndfile's own codes.
  abandon();
  path_ = "(virtual)";
  if (std::string problem = formatProblem(format); !problem.empty()) return problem;
  return start(virtualIo, user, sampleRate, channels, format, maxFrames);
}

std::string AudioFile::start(void* virtualIo, void* user, int sampleRate, int channels, AudioFormat format,
                             std::int64_t maxFrames) {
  // Has to come before couldPassClassicWav, which divides by a frame size that would be 0 for no
  // channels.
  if (channels < 1 || channels > kMaxChannels) {
    abandon();
    return "cannot write " + std::to_string(channels) + " channels";
  }
  format_ = format;
  channels_ = channels;
  framesWritten_ = 0;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  // WAV that could pass 4 GiB is written as RF64 that libsndfile turns back into WAV on closing
  // when it stayed below; an explicit RF64 stays RF64.
  const bool upgradable = format.container == Container::Wav && couldPassClassicWav(maxFrames, format, channels);
  switch (format.container) {
    case Container::Wav: info.format = upgradable ? SF_FORMAT_RF64 : SF_FORMAT_WAV; break;
    case Container::Rf64: info.format = SF_FORMAT_RF64; break;
    case Container::Flac: info.format = SF_FORMAT_FLAC; break;
    case Container::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    case Container::OggVorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case Container::Opus: info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS; break;
  }
  if (!isLossy(format.container)) info.format |= encodingBits(format.encoding);
  file_ = sf_open_virtual(static_cast<SF_VIRTUAL_IO*>(virtualIo), SFM_WRITE, &info, user);
  if (file_ == nullptr) {
    // An errno from our callbacks says more than libsndfile's general message, so it is preferred.
    // It must be read before abandon() clears it.
    std::string error = ioProblem();
    if (error.empty()) error = "cannot write '" + path_ + "': " + sf_strerror(nullptr);
    abandon();
    return error;
  }
  // Set before the first frame is written; the actual change back to a WAV header happens in
  // sf_close.
  if (upgradable) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // No PEAK chunk: it carries the time of writing, and the same render must give the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (format.quality >= 0.0 && (isLossy(format.container) || format.container == Container::Flac)) {
    // Quality runs opposite to libsndfile's scale: 0.75 becomes level 0.25, and 1.5 is clamped to
    // 1 and gives 0. A negative quality never gets here and leaves the codec's default.
    double compressionLevel = 1.0 - std::clamp(format.quality, 0.0, 1.0);
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &compressionLevel, sizeof compressionLevel);
  }
  return {};
}

// After an error, frames of earlier chunks stay written and counted. The file remains open until
// finish(), abandon() or the destructor.
std::string AudioFile::write(const float* const* channels, int frames) {
  if (file_ == nullptr) return "output file is not open";
  // Sized for a full chunk even when the last one is shorter, so the buffers settle at one size;
  // only `count` frames are passed on.
  const std::size_t chunkSamples = static_cast<std::size_t>(kChunkFrames * channels_);
  for (int done = 0; done < frames;) {
    const int count = std::min(kChunkFrames, frames - done);
    sf_count_t written = 0;
    switch (format_.encoding) {
      case SampleEncoding::Float32:
        // Interleaves: with two channels, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
        floats_.resize(chunkSamples);
        for (int c = 0; c < channels_; ++c)
          for (int i = 0; i < count; ++i) floats_[static_cast<std::size_t>(i * channels_ + c)] = channels[c][done + i];
        written = sf_writef_float(file_, floats_.data(), count);
        break;
      case SampleEncoding::Pcm24:
        ints_.resize(chunkSamples);
        for (int c = 0; c < channels_; ++c)
          for (int i = 0; i < count; ++i)
            ints_[static_cast<std::size_t>(i * channels_ + c)] = toPcm24(channels[c][done + i]);
        written = sf_writef_int(file_, ints_.data(), count);
        break;
      case SampleEncoding::Pcm16:
        // Frame by frame: the dither's noise follows the interleaved order.
        shorts_.resize(chunkSamples);
        for (int i = 0; i < count; ++i)
          for (int c = 0; c < channels_; ++c)
            shorts_[static_cast<std::size_t>(i * channels_ + c)] = dither_.toPcm16(channels[c][done + i]);
        written = sf_writef_short(file_, shorts_.data(), count);
        break;
    }
    // Checked even if libsndfile claims success, and ahead of the count so that the system's
    // reason wins over its generic text.
    if (std::string problem = ioProblem(); !problem.empty()) return problem;
    if (written != count) return std::string("cannot write '" + path_ + "': ") + sf_strerror(file_);
    done += count;
    framesWritten_ += count;
  }
  return {};
}

std::string AudioFile::ioProblem() const {
  if (io_.firstErrno == 0) return {};
  return "cannot write '" + path_ + "': " + std::strerror(io_.firstErrno);
}

// Every step is checked: libsndfile's closing writes (headers, the encoder's last frames), the
// data reaching the disk (fsync reports what delayed allocation found: a full disk, a quota),
// and the close; only then is the temporary renamed over the target.
std::string AudioFile::finish() {
  if (file_ == nullptr) return "output file is not open";
  // Closing still produces data, such as final header sizes and the encoder's last frames, so the
  // flush and the error check have to follow it. file_ is cleared at once so that abandon() does
  // not close it again.
  const int closed = sf_close(file_);
  file_ = nullptr;
  // The descriptor is negative after openVirtual, where there is nothing of ours to flush.
  if (io_.descriptor >= 0) handOverPending(&io_);
  std::string error = ioProblem();
  if (error.empty() && closed != 0) error = "cannot complete '" + path_ + "': " + sf_error_number(closed);
  if (!error.empty()) {
    abandon();
    return error;
  }
  if (streamDescriptor_ >= 0) {
    error = copySpoolToStream();
  } else if (!temporaryPath_.empty()) {
    // fsync comes before the rename so that the target name never points to data the disk has
    // refused. The descriptor is closed even if fsync failed, and the first error is the one kept.
    if (fsync(descriptor_) != 0) error = describeErrno("cannot complete '" + path_ + "'");
    if (close(descriptor_) != 0 && error.empty()) error = describeErrno("cannot complete '" + path_ + "'");
    // Keeps abandon() from closing the same number twice.
    descriptor_ = -1;
    if (error.empty() && std::rename(temporaryPath_.c_str(), path_.c_str()) != 0)
      error = describeErrno("cannot move the finished output to '" + path_ + "'");
    // Once renamed, the temporary name is no longer ours. If the rename failed, the name stays set
    // and abandon() removes the leftover.
    if (error.empty()) temporaryPath_.clear();
  }
  abandon();
  return error;
}

std::string AudioFile::copySpoolToStream() {
  // The spool was written through this same descriptor, so its position must go back to the start
  // before reading.
  if (lseek(descriptor_, 0, SEEK_SET) != 0) return describeErrno("cannot read back the spool file");
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t got = read(descriptor_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return describeErrno("cannot read back the spool file");
    if (got == 0) return {};
    // A pipe often takes only part of a block, so each block is written out completely before the
    // next read reuses the buffer.
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(streamDescriptor_, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return describeErrno("cannot write '" + path_ + "'");
      done += wrote;
    }
  }
}

void AudioFile::abandon() {
  // libsndfile goes first because sf_close still writes through the callbacks and needs the
  // descriptor open. Errors no longer matter here, since the output is being discarded or has
  // already been completed.
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  io_.descriptor = -1;
  io_.firstErrno = 0;
  io_.pending = {};
  // Without ownership the descriptor is only forgotten. The fields are reset so that a second call
  // does nothing, while framesWritten_ keeps its count until the next start().
  if (ownsStream_) close(streamDescriptor_);
  streamDescriptor_ = -1;
  ownsStream_ = false;
}

std::string writeAudioFile(const std::string& path, const float* const* channels, int channelCount, std::int64_t frames,
                           int sampleRate, AudioFormat format) {
  AudioFile file;
  // Passing the exact length lets a short WAV get its classic header right away. Any early return
  // leaves the cleanup to the destructor of `file`.
  if (std::string error = file.open(path, sampleRate, channelCount, format, frames); !error.empty()) return error;
  // A private copy of the pointers, since they are advanced below and the caller's array is const.
  // It is built after open() has accepted the channel count.
  std::vector<const float*> at(channels, channels + channelCount);
  for (std::int64_t done = 0; done < frames;) {
    // Bounded so that a 64-bit length fits write()'s int: 2,500,000 frames go out as 1,048,576,
    // 1,048,576 and 402,848.
    const int count = static_cast<int>(std::min<std::int64_t>(frames - done, 1 << 20));
    if (std::string error = file.write(at.data(), count); !error.empty()) return error;
    for (const float*& pointer : at) pointer += count;
    done += count;
  }
  return file.finish();
}

}  // namespace kv30::host
