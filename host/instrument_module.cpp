/*
 * Turns a module path and an optional instrument into a loaded module confirmed to play that
 * instrument. For VST2 the path is first rewritten to the instrument's own file; then the module
 * is loaded and a short-lived instance reveals its unique ID. Without an instrument the module is
 * loaded as it is, with no such check.
 */
#include "host/instrument_module.h"

#include "plugin/vendor_requests.h"

namespace kv30::host {

std::string instrumentModulePath(const std::string& modulePath, Instrument instrument) {
  const std::size_t nameStart =
      modulePath.find_last_of("/\\") == std::string::npos ? 0 : modulePath.find_last_of("/\\") + 1;
  std::size_t extension = modulePath.rfind('.');
  // A dot in a folder name is no extension: in "my.plugins/KV30" it lies before nameStart, so the
  // extension is empty and the base name is "KV30".
  if (extension == std::string::npos || extension < nameStart) extension = modulePath.size();
  const std::string baseName = modulePath.substr(nameStart, extension - nameStart);
  if (!instrumentByModuleBaseName(baseName)) return modulePath;
  return modulePath.substr(0, nameStart) + instrumentInfo(instrument).moduleBaseName + modulePath.substr(extension);
}

std::unique_ptr<Module> loadInstrumentModule(const std::string& modulePath, std::optional<Instrument> instrument,
                                             std::string& error) {
  if (!instrument) return Module::load(modulePath, error);
  const InstrumentInfo& wanted = instrumentInfo(*instrument);
  // An LV2 bundle or CLAP module holds every instrument; a VST2 module plays one.
  const bool oneModuleForAll = faceOfPath(modulePath) != Face::Vst2;
  const std::string path = oneModuleForAll ? modulePath : instrumentModulePath(modulePath, *instrument);
  std::unique_ptr<Module> module = Module::load(path, error, instrument);
  if (!module) {
    if (path != modulePath)
      error += " (the " + std::string(wanted.key) + " instrument's module beside " + modulePath + ")";
    return nullptr;
  }
  // Declared after `module`, so the probe is closed before a rejected module is unloaded. On
  // success it is closed as well, and the caller gets a module without instances.
  std::unique_ptr<Instance> probe = Instance::create(*module, HostSettings{}, error);
  if (!probe) return nullptr;
  probe->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0);  // leaves the options file alone
  const std::optional<Instrument> found = instrumentByUniqueId(probe->effect()->uniqueID);
  // An unknown ID gives nullopt, which differs from any requested instrument, so foreign plug-ins
  // are refused by the same test.
  if (found != instrument) {
    error = path + " is " +
            (found ? "the " + std::string(instrumentInfo(*found).key) + " instrument" : "not a KV30 plug-in") +
            ", not " + wanted.displayName;
    return nullptr;
  }
  return module;
}

std::optional<Instrument> parseModel(const std::string& name, std::string& error) {
  std::optional<Instrument> instrument = instrumentByKey(name);
  if (!instrument) error = "--model takes " + std::string(kInstrumentKeyList) + ", not '" + name + "'";
  return instrument;
}

}  // namespace kv30::host
