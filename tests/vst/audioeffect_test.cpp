// The dispatcher and function entries route every host request to the right virtual
// operation, guard against missing buffers and talk back to the host as documented.
#include "vst/audioeffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst/aeffeditor.h"

namespace vst {
namespace {

// The host callback is a plain function that knows no fixture, so it finds its log through this
// pointer. Null switches recording off, as in the tests that do not use DispatcherTest.
std::vector<std::string>* g_hostLog = nullptr;

// Logs "opcode index value opt" with opt cut to a whole number, so 0.75 appears as 0. The answer 1
// makes yes-or-no requests succeed, while the version request gets a value that can be told apart
// from it.
VstIntPtr VSTCALL recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  if (g_hostLog != nullptr) {
    g_hostLog->push_back(std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) + " " +
                         std::to_string(static_cast<int>(opt)));
  }
  return opcode == audioMasterVersion ? 2400 : 1;
}

// Every override writes one line "name args" to the log so routing is visible.
class RecordingEffect : public AudioEffectX {
 public:
  // Three programs and five parameters: the record test checks both numbers, and the automation
  // rows depend on 4 being the last parameter index.
  explicit RecordingEffect(std::vector<std::string>& log, int* destroyed = nullptr)
      : AudioEffectX(recordingHost, 3, 5), log_(log), destroyed_(destroyed) {}
  // The counter lives outside the object, so a test can still read it after the deletion.
  ~RecordingEffect() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  void open() override { note("open"); }
  void close() override { note("close"); }
  void suspend() override { note("suspend"); }
  void resume() override { note("resume"); }
  // The base call stores the rate that getSampleRate reports later; without it the routing test
  // would see only the log line.
  void setSampleRate(float rate) override {
    AudioEffectX::setSampleRate(rate);
    note("setSampleRate " + std::to_string(static_cast<int>(rate)));
  }
  void setBlockSize(VstInt32 frames) override {
    AudioEffectX::setBlockSize(frames);
    note("setBlockSize " + std::to_string(frames));
  }
  // One written sample is enough to show that the caller's buffers arrived. It needs at least one
  // channel of one frame.
  void processReplacing(float**, float** outputs, VstInt32 frames) override {
    note("processReplacing " + std::to_string(frames));
    outputs[0][0] = 1.0f;
  }
  void setParameter(VstInt32 index, float value) override {
    note("setParameter " + std::to_string(index) + " " + std::to_string(value));
  }
  float getParameter(VstInt32 index) override {
    note("getParameter " + std::to_string(index));
    return 0.25f;
  }
  // Operations without a log line return distinct numbers instead (2, 7, 8, 1234), so a request
  // routed to the wrong one shows up in its answer.
  VstInt32 getProgram() override { return 2; }
  void setProgram(VstInt32 program) override { note("setProgram " + std::to_string(program)); }
  void setProgramName(char* name) override { note(std::string("setProgramName ") + name); }
  void getProgramName(char* name) override { writeText(name, "getProgramName"); }
  void getParameterLabel(VstInt32 index, char* text) override { writeText(text, "getParameterLabel", index); }
  void getParameterDisplay(VstInt32 index, char* text) override { writeText(text, "getParameterDisplay", index); }
  void getParameterName(VstInt32 index, char* text) override { writeText(text, "getParameterName", index); }
  VstInt32 processEvents(VstEvents* events) override {
    note("processEvents " + std::to_string(events->numEvents));
    return 1;
  }
  bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override {
    writeText(text, "getProgramNameIndexed " + std::to_string(category), index);
    return true;
  }
  bool getInputProperties(VstInt32 index, VstPinProperties* pin) override {
    note("getInputProperties " + std::to_string(index));
    return true;
  }
  bool getOutputProperties(VstInt32 index, VstPinProperties* pin) override {
    note("getOutputProperties " + std::to_string(index));
    return true;
  }
  VstInt32 getNumMidiInputChannels() override { return 7; }
  VstInt32 getNumMidiOutputChannels() override { return 8; }
  bool getEffectName(char* text) override { return writeText(text, "getEffectName"); }
  bool getVendorString(char* text) override { return writeText(text, "getVendorString"); }
  bool getProductString(char* text) override { return writeText(text, "getProductString"); }
  VstInt32 getVendorVersion() override { return 1234; }
  // The quotes make an empty text visible in the log, and -1 shows that a negative answer passes
  // through unchanged.
  VstInt32 canDo(const char* text) override {
    note(std::string("canDo '") + text + "'");
    return -1;
  }
  VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }

 private:
  void note(const std::string& line) { log_.push_back(line); }
  // Logs the name followed by an index, 0 for operations that have none, then writes a one-letter
  // text. The buffer must hold two bytes.
  bool writeText(char* text, const std::string& what, VstInt32 index = 0) {
    note(what + " " + std::to_string(index));
    text[0] = 'x';
    text[1] = '\0';
    return true;
  }

  std::vector<std::string>& log_;
  int* destroyed_;
};

// Fails in resume, which a host reaches by switching the mains on. It has no host callback.
class ThrowingEffect : public AudioEffectX {
 public:
  ThrowingEffect() : AudioEffectX(nullptr, 1, 1) {}
  void resume() override { throw std::runtime_error("set-up failed"); }
};

// Logs the editor requests and counts its own destruction. Both references must outlive the
// editor, which the effect may delete.
class TestEditor : public AEffEditor {
 public:
  TestEditor(AudioEffect* effect, std::vector<std::string>& log, int& destroyed)
      : AEffEditor(effect), log_(log), destroyed_(destroyed) {}
  ~TestEditor() override { ++destroyed_; }
  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  bool open(void* parent) override {
    log_.push_back("editor open");
    // The base call keeps the open state and parent window that the tests query; the answer is
    // true whatever it returns.
    return AEffEditor::open(parent) || true;
  }
  void close() override {
    log_.push_back("editor close");
    AEffEditor::close();
  }
  void idle() override { log_.push_back("editor idle"); }
  bool setKnobMode(VstInt32 mode) override {
    log_.push_back("editor knob mode " + std::to_string(mode));
    return true;
  }

 private:
  // The order is top, left, bottom, right: 520 wide and 320 high.
  ERect rect_{0, 0, 320, 520};
  std::vector<std::string>& log_;
  int& destroyed_;
};

// The effect is built before SetUp sets the log pointer, so host calls made during construction
// are not recorded. The log is declared before the effect, which holds a reference to it.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { g_hostLog = &hostLog; }
  void TearDown() override { g_hostLog = nullptr; }

  // Goes through the function pointer in the record, as a host does, rather than calling the C++
  // object directly.
  VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    AEffect* record = effect.getAeffect();
    return record->dispatcher(record, opcode, index, value, ptr, opt);
  }

  std::vector<std::string> log;
  std::vector<std::string> hostLog;
  RecordingEffect effect{log};
};

// Checks the state straight after construction: no set-up call has run, so the flags are still 0
// and the rate and block size have their defaults.
TEST_F(DispatcherTest, RecordIsFilledAndPointsBack) {
  AEffect* record = effect.getAeffect();
  EXPECT_EQ(record->magic, fourCharCode('V', 's', 't', 'P'));
  EXPECT_EQ(record->numPrograms, 3);
  EXPECT_EQ(record->numParams, 5);
  EXPECT_EQ(record->version, 1);
  EXPECT_EQ(record->flags, 0);
  EXPECT_EQ(AudioEffect::fromAeffect(record), &effect);
  EXPECT_NE(record->process, nullptr);  // old hosts may call it: it must exist
  EXPECT_NE(record->processReplacing, nullptr);
  EXPECT_EQ(record->processDoubleReplacing, nullptr);
  EXPECT_EQ(effect.getSampleRate(), 44100.0f);
  EXPECT_EQ(effect.getBlockSize(), 1024);
}

TEST_F(DispatcherTest, SetUpCallsSetRecordFields) {
  effect.setNumInputs(0);
  effect.setNumOutputs(2);
  effect.setUniqueID(fourCharCode('Q', 'K', 'V', '3'));
  effect.isSynth();
  effect.canProcessReplacing();
  AEffect* record = effect.getAeffect();
  EXPECT_EQ(record->numInputs, 0);
  EXPECT_EQ(record->numOutputs, 2);
  // The first character lands in the highest byte: Q is 0x51 and 3 is 0x33.
  EXPECT_EQ(record->uniqueID, 0x514B5633);
  EXPECT_EQ(record->flags, effFlagsIsSynth | effFlagsCanReplacing);
  // Switching one flag off must leave the other set.
  effect.isSynth(false);
  EXPECT_EQ(record->flags, effFlagsCanReplacing);
}

// One request with its expected answer and log line. Which field carries the argument depends on
// the opcode: the sample rate travels in opt, the block size in value.
struct Route {
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  float opt;
  VstIntPtr answer;
  const char* logged;  // "" = nothing logged
};

// The mains request splits on value, 1 to resume and 0 to suspend. With five parameters, index 4
// can be automated while 5 and -1 are out of range.
TEST_F(DispatcherTest, RequestsReachTheirOperations) {
  const Route routes[] = {
      {effOpen, 0, 0, 0, 0, "open"},
      {effMainsChanged, 0, 1, 0, 0, "resume"},
      {effMainsChanged, 0, 0, 0, 0, "suspend"},
      {effSetSampleRate, 0, 0, 48000.0f, 0, "setSampleRate 48000"},
      {effSetBlockSize, 0, 256, 0, 0, "setBlockSize 256"},
      {effSetProgram, 0, 1, 0, 0, "setProgram 1"},
      {effGetProgram, 0, 0, 0, 2, ""},
      {effGetNumMidiInputChannels, 0, 0, 0, 7, ""},
      {effGetNumMidiOutputChannels, 0, 0, 0, 8, ""},
      {effGetVendorVersion, 0, 0, 0, 1234, ""},
      {effGetPlugCategory, 0, 0, 0, kPlugCategSynth, ""},
      {effGetVstVersion, 0, 0, 0, 2400, ""},
      {effCanBeAutomated, 4, 0, 0, 1, ""},
      {effCanBeAutomated, 5, 0, 0, 0, ""},
      {effCanBeAutomated, -1, 0, 0, 0, ""},
  };
  for (const Route& route : routes) {
    // The rows share one effect, so the log is emptied to compare each row with its own line only.
    log.clear();
    SCOPED_TRACE("opcode " + std::to_string(route.opcode));
    EXPECT_EQ(dispatch(route.opcode, route.index, route.value, nullptr, route.opt), route.answer);
    if (route.logged[0] == '\0') {
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(log, std::vector<std::string>{route.logged});
    }
  }
  // Shows that the two set-up rows also changed the stored values, beyond being logged.
  EXPECT_EQ(effect.getSampleRate(), 48000.0f);
  EXPECT_EQ(effect.getBlockSize(), 256);
}

// Like Route but without opt, since these requests take their argument through the buffer. The
// answer applies to the call with a buffer; without one it is 0.
struct BufferRoute {
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  VstIntPtr answer;
  const char* logged;
};

// Text and record requests: routed with the host's buffer, and answered 0 without a call when
// the host passes none.
TEST_F(DispatcherTest, BufferRequestsNeedABuffer) {
  // The first four operations return nothing, so their answer is 0 even when the call went
  // through, and only the log proves it. For the indexed name the category comes from value and
  // the program from index, hence "9 1".
  const BufferRoute routes[] = {
      {effGetProgramName, 0, 0, 0, "getProgramName 0"},
      {effGetParamLabel, 3, 0, 0, "getParameterLabel 3"},
      {effGetParamDisplay, 4, 0, 0, "getParameterDisplay 4"},
      {effGetParamName, 2, 0, 0, "getParameterName 2"},
      {effGetProgramNameIndexed, 1, 9, 1, "getProgramNameIndexed 9 1"},
      {effGetInputProperties, 1, 0, 1, "getInputProperties 1"},
      {effGetOutputProperties, 1, 0, 1, "getOutputProperties 1"},
      {effGetEffectName, 0, 0, 1, "getEffectName 0"},
      {effGetVendorString, 0, 0, 1, "getVendorString 0"},
      {effGetProductString, 0, 0, 1, "getProductString 0"},
  };
  for (const BufferRoute& route : routes) {
    SCOPED_TRACE("opcode " + std::to_string(route.opcode));
    // The same bytes serve as a text for some rows and as a pin record for others, so they have
    // the size and alignment of the record.
    alignas(VstPinProperties) char buffer[sizeof(VstPinProperties)] = "unchanged";
    log.clear();
    EXPECT_EQ(dispatch(route.opcode, route.index, route.value, buffer), route.answer);
    EXPECT_EQ(log, std::vector<std::string>{route.logged});
    log.clear();
    EXPECT_EQ(dispatch(route.opcode, route.index, route.value, nullptr), 0);
    EXPECT_TRUE(log.empty());
  }
  char name[] = "Piano";
  dispatch(effSetProgramName, 0, 0, name);
  EXPECT_EQ(dispatch(effSetProgramName, 0, 0, nullptr), 0);
  EXPECT_EQ(dispatch(effProcessEvents, 0, 0, nullptr), 0);
  // The log was empty after the last row, so this single line also proves that neither null
  // request reached its operation.
  EXPECT_EQ(log, std::vector<std::string>{"setProgramName Piano"});
}

// Unlike the other text requests, a null pointer here still leads to a call, with an empty text in
// its place. The override builds a string from the pointer and could not take null.
TEST_F(DispatcherTest, CanDoGetsTheTextOrAnEmptyOne) {
  char text[] = "receiveVstEvents";
  EXPECT_EQ(dispatch(effCanDo, 0, 0, text), -1);
  EXPECT_EQ(dispatch(effCanDo, 0, 0, nullptr), -1);
  EXPECT_EQ(log, (std::vector<std::string>{"canDo 'receiveVstEvents'", "canDo ''"}));
}

// The 1 is what processEvents returned. Only the event count is read, so the event pointers can
// stay null.
TEST_F(DispatcherTest, EventsArePassedThrough) {
  VstEvents events{};
  events.numEvents = 2;
  EXPECT_EQ(dispatch(effProcessEvents, 0, 0, &events), 1);
  EXPECT_EQ(log, std::vector<std::string>{"processEvents 2"});
}

// A real buffer and nonzero arguments are passed, so the 0 cannot come from a missing-buffer
// check. The list includes a negative opcode and the largest 32-bit one.
TEST_F(DispatcherTest, UnknownAndUnofferedRequestsAnswerZero) {
  for (VstInt32 opcode : {-1, 9, 16, 23, 24, 50, 59, 66, 77, 80, 1000, 0x7fffffff}) {
    char buffer[256] = {};
    EXPECT_EQ(dispatch(opcode, 1, 1, buffer, 1.0f), 0) << "opcode " << opcode;
  }
  EXPECT_TRUE(log.empty());
}

// Null inputs are fine because the override ignores them. The log has no line for process, which
// shows that this entry does not fall back on processReplacing.
TEST_F(DispatcherTest, FunctionEntriesReachTheInstance) {
  AEffect* record = effect.getAeffect();
  float left[4] = {};
  float right[4] = {};
  float* outputs[] = {left, right};
  record->processReplacing(record, nullptr, outputs, 4);
  record->setParameter(record, 3, 0.5f);
  EXPECT_EQ(record->getParameter(record, 3), 0.25f);
  record->process(record, nullptr, outputs, 4);  // does nothing
  EXPECT_EQ(left[0], 1.0f);
  EXPECT_EQ(log, (std::vector<std::string>{"processReplacing 4", "setParameter 3 0.500000", "getParameter 3"}));
}

// The copy keeps the function pointers and all other fields, so the changed magic alone must stop
// the calls. The effect's log would reveal one that got through. A null record is refused as well.
TEST_F(DispatcherTest, ForeignRecordReachesNothing) {
  AEffect foreign = *effect.getAeffect();
  foreign.magic = 0;
  EXPECT_EQ(foreign.dispatcher(&foreign, effMainsChanged, 0, 1, nullptr, 0.0f), 0);
  EXPECT_EQ(foreign.getParameter(&foreign, 0), 0.0f);
  foreign.setParameter(&foreign, 0, 1.0f);
  EXPECT_EQ(effect.getAeffect()->dispatcher(nullptr, effOpen, 0, 0, nullptr, 0.0f), 0);
  EXPECT_TRUE(log.empty());
}

// Automating a parameter has two effects: the value is set on the effect itself, seen in log, and
// the host is told, seen in hostLog. The window size travels as width in index and height in
// value.
TEST_F(DispatcherTest, CallsToTheHost) {
  EXPECT_TRUE(effect.wantEvents());
  EXPECT_TRUE(effect.beginEdit(6));
  EXPECT_TRUE(effect.endEdit(6));
  effect.setParameterAutomated(2, 0.75f);
  EXPECT_TRUE(effect.sizeWindow(520, 320));
  EXPECT_EQ(effect.getMasterVersion(), 2400);
  const std::vector<std::string> expected = {
      "6 0 1 0",       // audioMasterWantMidi, filter 1
      "43 6 0 0",      // audioMasterBeginEdit
      "44 6 0 0",      // audioMasterEndEdit
      "0 2 0 0",       // audioMasterAutomate index 2 (value in opt)
      "15 520 320 0",  // audioMasterSizeWindow
      "1 0 0 0",       // audioMasterVersion
  };
  EXPECT_EQ(hostLog, expected);
  EXPECT_EQ(log, std::vector<std::string>{"setParameter 2 0.750000"});
}

// Without a callback the requests report false instead of calling through null, and the host
// version falls back to 1.
TEST(AudioEffectWithoutHost, HostCallsAnswerNothing) {
  AudioEffectX effect(nullptr, 1, 1);
  EXPECT_FALSE(effect.wantEvents());
  EXPECT_FALSE(effect.beginEdit(0));
  EXPECT_FALSE(effect.sizeWindow(1, 1));
  EXPECT_EQ(effect.getMasterVersion(), 1);
}

// Hosts call through a plain function pointer and cannot be expected to handle C++ exceptions, so
// a failed resume has to end as the answer 0.
TEST(AudioEffectFailure, ExceptionStaysInsideThePlugin) {
  ThrowingEffect effect;
  AEffect* record = effect.getAeffect();
  EXPECT_EQ(record->dispatcher(record, effMainsChanged, 0, 1, nullptr, 0.0f), 0);
}

// The instance is created with new because the close request deletes it; neither effect nor record
// may be used afterwards. The answer is 1, and close runs once before the destruction.
TEST(AudioEffectClose, CloseDeletesTheInstance) {
  std::vector<std::string> log;
  int destroyed = 0;
  auto* effect = new RecordingEffect(log, &destroyed);
  AEffect* record = effect->getAeffect();
  EXPECT_EQ(record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(log, std::vector<std::string>{"close"});
}

TEST(AudioEffectEditor, EditorRequestsReachTheEditor) {
  std::vector<std::string> log;
  int editorsDestroyed = 0;
  {
    RecordingEffect effect(log);
    AEffect* record = effect.getAeffect();
    auto dispatch = [&](VstInt32 opcode, VstIntPtr value, void* ptr) {
      return record->dispatcher(record, opcode, 0, value, ptr, 0.0f);
    };
    // Starts as a non-null pointer so that the null check below proves the request wrote to it
    // even without an editor.
    ERect* rect = reinterpret_cast<ERect*>(&log);  // must be overwritten
    EXPECT_EQ(dispatch(effEditGetRect, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    // The address of the log is just a handy non-null parent, so the 0 is due to the missing
    // editor.
    EXPECT_EQ(dispatch(effEditOpen, 0, &log), 0);
    dispatch(effEditIdle, 0, nullptr);
    dispatch(effEditClose, 0, nullptr);
    EXPECT_TRUE(log.empty());

    // From here the effect owns the editor and deletes it at the end of the block, so the test
    // must not.
    auto* editor = new TestEditor(&effect, log, editorsDestroyed);  // registers itself
    EXPECT_EQ(effect.getEditor(), editor);
    EXPECT_EQ(record->flags & effFlagsHasEditor, effFlagsHasEditor);
    EXPECT_EQ(dispatch(effEditGetRect, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 520);
    EXPECT_EQ(rect->bottom, 320);
    EXPECT_EQ(dispatch(effEditGetRect, 0, nullptr), 0);
    EXPECT_EQ(dispatch(effEditOpen, 0, nullptr), 0);  // no parent window: not opened
    // Any address will do as a window: it is only stored and compared.
    int parent = 0;
    EXPECT_EQ(dispatch(effEditOpen, 0, &parent), 1);
    EXPECT_TRUE(editor->isOpen());
    EXPECT_EQ(editor->getSystemWindow(), &parent);
    dispatch(effEditIdle, 0, nullptr);
    EXPECT_EQ(dispatch(effSetEditKnobMode, 2, nullptr), 1);
    dispatch(effEditClose, 0, nullptr);
    EXPECT_FALSE(editor->isOpen());
    // A single "editor open" line confirms that the request with a null parent never reached the
    // editor.
    EXPECT_EQ(log, (std::vector<std::string>{"editor open", "editor idle", "editor knob mode 2", "editor close"}));
  }
  EXPECT_EQ(editorsDestroyed, 1);  // the effect owned it
}

TEST(AudioEffectEditor, RemovingTheEditorClearsTheFlag) {
  std::vector<std::string> log;
  int destroyed = 0;
  RecordingEffect effect(log);
  auto* editor = new TestEditor(&effect, log, destroyed);
  // Detaching does not delete: ownership returns to the test, which deletes the editor itself. The
  // count of 1 is read while the effect is still alive.
  effect.setEditor(nullptr);
  EXPECT_EQ(effect.getAeffect()->flags & effFlagsHasEditor, 0);
  delete editor;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace vst
