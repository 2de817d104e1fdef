// Finding the module of one instrument (engine/instrument.h). Every instrument is a module of
// its own, built side by side from the same sources (KV30.so and "KV30 Refined.so", KV30.dll
// and "KV30 Refined.dll"), so a host picks an instrument by loading its module; the tools'
// --model does the same from whichever module they were pointed at.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/instrument.h"
#include "host/host.h"

namespace kv30::host {

// The module of `instrument` beside `modulePath`: the same folder and extension, the
// instrument's module name ("dir/KV30.so" -> "dir/KV30 Refined.so"). A path whose file name is
// no instrument's module name (a renamed module) is kept as it is.
std::string instrumentModulePath(const std::string& modulePath, Instrument instrument);

// Without an instrument: loads `modulePath` as Module::load does. With one: loads the
// instrument's module found from `modulePath` (an LV2 bundle or CLAP module: the instrument
// inside it) and checks through one instance (which writes no
// options file) that the module plays that instrument. Null with `error` set when the file
// cannot be loaded or is another plug-in or instrument.
std::unique_ptr<Module> loadInstrumentModule(const std::string& modulePath, std::optional<Instrument> instrument,
                                             std::string& error);

// "--model NAME" of the kv30-host commands: the instrument, or nullopt with `error` set.
std::optional<Instrument> parseModel(const std::string& name, std::string& error);

}  // namespace kv30::host
