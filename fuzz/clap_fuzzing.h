// What the CLAP face's fuzz targets share: a host that offers no extension, and the instance
// they drive, made with it.
#pragma once

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include "engine/global_options.h"
#include "fuzz/face_fuzzing.h"
#include "plugin/vendor_requests.h"
#include "tests/support/bare_clap_host.h"

namespace kv30::fuzzing {

inline const clap_host_t kClapHost = test::bareClapHost("kv30 fuzz");

// The first instrument (Classic), initialised, every instance option at its default and kept in
// the instance. Call once: the face's entry is initialised here.
inline const clap_plugin_t* newClapInstance() {
  keepOptionsOutOfFiles();
  check(clap_entry.init("kv30-fuzz"));
  const auto* factory = static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin_t* plugin =
      factory->create_plugin(factory, &kClapHost, factory->get_plugin_descriptor(factory, 0)->id);
  check(plugin != nullptr && plugin->init(plugin));
  const auto* options =
      static_cast<const InstanceOptionsExtension*>(plugin->get_extension(plugin, kInstanceOptionsExtension));
  for (const OptionInfo& row : kOptions) options->set(plugin, static_cast<int>(row.id) + 1, row.defaultValue);
  return plugin;
}

}  // namespace kv30::fuzzing
