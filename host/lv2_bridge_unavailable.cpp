// Windows builds of the hosts load no LV2 bundle (no lilv there).
#include "host/face_module.h"

namespace kv30::host {

std::unique_ptr<FaceModule> loadLv2Bundle(const std::string& path, std::optional<Instrument>, std::string& error) {
  error = "cannot load " + path + ": this build loads no LV2 bundles";
  return nullptr;
}

}  // namespace kv30::host
