// What the editor asks of the plug-in: the same parameter calls a host uses, the global
// options and the MIDI learn state. The editor owns this interface and the plug-in implements
// it; the editor holds no other pointer into the plug-in.
#pragma once

#include <string>

#include "engine/global_options.h"
#include "engine/instrument.h"

namespace kv30 {

class PluginEditorInterface {
 public:
  virtual ~PluginEditorInterface() = default;

  // Any thread. The instrument the plug-in plays (fixed for its life): the editor shows it.
  virtual Instrument getInstrument() const = 0;

  // Parameters and program (any thread may call; see the plug-in for what each does).
  virtual float getParameterValue(int index) = 0;
  // A user's change in the editor (GUI thread): set as a host would, then reported to the host
  // as an edit (between beginGesture and endGesture) so it can record it. Changes that come from the host,
  // a program or a learned controller only move the editor's controls and are never reported.
  virtual void setParameterValue(int index, float value) = 0;
  virtual void getParameterNameText(int index, char* text) = 0;  // text holds 64 bytes
  virtual int getCurrentProgram() = 0;
  virtual void setCurrentProgram(int program) = 0;

  // Global options, GUI thread. setOption stores the value, has the engine brought up to date
  // between two audio blocks and rewrites the options file.
  virtual int getOption(OptionId option) const = 0;
  virtual void setOption(OptionId option, int value) = 0;

  // Scala tunings, GUI thread: plays a scale with its keyboard mapping (empty: the standard
  // one) in place of the Tuning option; false with the reason when refused or not offered
  // (the default: a face without them). getScaleTuning: the scale playing, empty for none.
  virtual bool setScaleTuning(const std::string& /*scale*/, const std::string& /*mapping*/, std::string& error) {
    error = "Scala tunings are not offered here";
    return false;
  }
  virtual std::string getScaleTuning() const { return {}; }
  // Why the Scala tuning kept in the options file was not played (empty: it was, or none).
  virtual std::string getTuningProblem() const { return {}; }

  // MIDI learn, GUI thread. Controller numbers below 1 mean "not set".
  virtual int getLearnedController(int parameter) const = 0;
  virtual void clearLearnedController(int parameter) = 0;
  virtual void armLearn(int parameter) = 0;  // stores the target, then arms (release order)
  virtual void cancelLearn() = 0;
  virtual bool isLearnArmed() const = 0;

  // The editor's size in percent (100, 150, 200) as the user chose it; 0: not chosen (the
  // host's or the screen's factor). GUI thread; setEditorScale keeps it in the options file.
  virtual int getEditorScale() const { return 0; }
  virtual void setEditorScale(int /*percent*/) {}

  // The user's gestures on a control, GUI thread: beginGesture, then setParameterValue for each
  // move, then endGesture; and the window's new size in pixels after its scale changed. The
  // plug-in hands them to whoever hosts it (a VST2 host as automation and a window-size request,
  // another face as its own format's gesture and resize calls); the editor reports them nowhere
  // else.
  virtual void beginGesture(int index) = 0;
  virtual void endGesture(int index) = 0;
  virtual void windowResized(int width, int height) = 0;
};

}  // namespace kv30
