// The messages between the LV2 plug-in and its UI (and any host that sets the options as
// properties): patch:Set of an option's key (lv2_ports.h) to a whole number in the option's
// range, patch:Set of a parameter's key to a value in 0..1, and patch:Get with or without a key
// (the instance answers with patch:Set of the options). Reading checks everything and answers
// false for anything else; writing fails cleanly when the buffer is full. No allocation, so the
// audio thread reads and writes them.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/global_options.h"
#include "engine/parameters.h"
#include "lv2/lv2_ports.h"

namespace kv30::lv2 {

struct MessageUrids {
  LV2_URID object = 0, blank = 0, urid = 0, intType = 0, longType = 0, floatType = 0, doubleType = 0;
  LV2_URID eventTransfer = 0, patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
  std::array<LV2_URID, kOptionCount> options{};
  std::array<LV2_URID, kNumParams> parameters{};

  // Main thread: maps every URI (the map may allocate).
  void mapAll(const LV2_URID_Map& map) {
    const auto get = [&map](const char* uri) { return map.map(map.handle, uri); };
    object = get(LV2_ATOM__Object);
    blank = get(LV2_ATOM__Blank);
    urid = get(LV2_ATOM__URID);
    intType = get(LV2_ATOM__Int);
    longType = get(LV2_ATOM__Long);
    floatType = get(LV2_ATOM__Float);
    doubleType = get(LV2_ATOM__Double);
    eventTransfer = get(LV2_ATOM__eventTransfer);
    patchSet = get(LV2_PATCH__Set);
    patchGet = get(LV2_PATCH__Get);
    patchProperty = get(LV2_PATCH__property);
    patchValue = get(LV2_PATCH__value);
    for (const OptionInfo& row : kOptions) options[static_cast<std::size_t>(row.id)] = get(optionUri(row).c_str());
    for (int i = 0; i < kNumParams; ++i) parameters[static_cast<std::size_t>(i)] = get(parameterUri(i).c_str());
  }

  // The message's object, or null when `atom` is none or one of its properties reaches past
  // the object's end (the atom itself must lie inside what the host gave: see eventFits).
  const LV2_Atom_Object* asObject(const LV2_Atom& atom) const {
    if ((atom.type != object && atom.type != blank) || atom.size < sizeof(LV2_Atom_Object_Body)) return nullptr;
    const auto* message = reinterpret_cast<const LV2_Atom_Object*>(&atom);
    return propertiesFit(*message) ? message : nullptr;
  }

  // Every property lies whole inside the object, stepped through as the atom utilities step.
  static bool propertiesFit(const LV2_Atom_Object& message) {
    const auto* body = reinterpret_cast<const uint8_t*>(&message.body);
    const std::size_t size = message.atom.size;
    std::size_t at = sizeof(LV2_Atom_Object_Body);
    while (at < size) {
      if (size - at < sizeof(LV2_Atom_Property_Body)) return false;
      const std::size_t value = reinterpret_cast<const LV2_Atom_Property_Body*>(body + at)->value.size;
      if (value > size - at - sizeof(LV2_Atom_Property_Body)) return false;
      at += (sizeof(LV2_Atom_Property_Body) + value + 7) & ~std::size_t{7};
    }
    return true;
  }

  // The key of a patch:Set or patch:Get (0 when it has none or it is not a URID) and its value.
  LV2_URID property(const LV2_Atom_Object* message, const LV2_Atom** value) const {
    const LV2_Atom* key = nullptr;
    lv2_atom_object_get(message, patchProperty, &key, patchValue, value, 0);
    if (key == nullptr || key->type != urid || key->size < sizeof(LV2_URID)) return 0;
    return reinterpret_cast<const LV2_Atom_URID*>(key)->body;
  }

  // A number of any atom type, or false.
  bool number(const LV2_Atom* value, double& out) const {
    if (value == nullptr) return false;
    if (value->type == intType && value->size >= sizeof(int32_t))
      out = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
    else if (value->type == longType && value->size >= sizeof(int64_t))
      out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(value)->body);
    else if (value->type == floatType && value->size >= sizeof(float))
      out = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
    else if (value->type == doubleType && value->size >= sizeof(double))
      out = reinterpret_cast<const LV2_Atom_Double*>(value)->body;
    else
      return false;
    return std::isfinite(out);
  }

  // patch:Set of an option: true with a whole value inside the option's range.
  bool readOptionSet(const LV2_Atom_Object* message, OptionId& id, int& value) const {
    if (message->body.otype != patchSet) return false;
    const LV2_Atom* atom = nullptr;
    const LV2_URID key = property(message, &atom);
    double number = 0.0;
    for (const OptionInfo& row : kOptions) {
      if (key == 0 || key != options[static_cast<std::size_t>(row.id)] || !this->number(atom, number)) continue;
      if (number != std::floor(number) || number < 1.0 || number > optionMaximum(row.id)) return false;
      id = row.id;
      value = static_cast<int>(number);
      return true;
    }
    return false;
  }

  // patch:Set of a parameter: true with a value in 0..1.
  bool readParameterSet(const LV2_Atom_Object* message, int& index, float& value) const {
    if (message->body.otype != patchSet) return false;
    const LV2_Atom* atom = nullptr;
    const LV2_URID key = property(message, &atom);
    double number = 0.0;
    for (int i = 0; i < kNumParams; ++i) {
      if (key == 0 || key != parameters[static_cast<std::size_t>(i)] || !this->number(atom, number)) continue;
      if (number < 0.0 || number > 1.0) return false;
      index = i;
      value = static_cast<float>(number);
      return true;
    }
    return false;
  }

  // patch:Get: the options it asks for (bit i: option i); every option without a key, none for
  // an unknown key or any other message.
  std::uint32_t readOptionGet(const LV2_Atom_Object* message) const {
    if (message->body.otype != patchGet) return 0;
    const LV2_Atom* unused = nullptr;
    const LV2_URID key = property(message, &unused);
    const LV2_Atom* anyKey = nullptr;
    lv2_atom_object_get(message, patchProperty, &anyKey, 0);
    if (anyKey == nullptr) return (1u << kOptionCount) - 1u;
    for (const OptionInfo& row : kOptions)
      if (key != 0 && key == options[static_cast<std::size_t>(row.id)]) return 1u << static_cast<int>(row.id);
    return 0;
  }

  // patch:Set of an option as one atom (no event header). False when the forge's buffer is full.
  bool writeOptionSet(LV2_Atom_Forge& forge, OptionId id, int value) const {
    LV2_Atom_Forge_Frame frame;
    if (lv2_atom_forge_object(&forge, &frame, 0, patchSet) == 0) return false;
    const bool written = lv2_atom_forge_key(&forge, patchProperty) != 0 &&
                         lv2_atom_forge_urid(&forge, options[static_cast<std::size_t>(id)]) != 0 &&
                         lv2_atom_forge_key(&forge, patchValue) != 0 && lv2_atom_forge_int(&forge, value) != 0;
    lv2_atom_forge_pop(&forge, &frame);
    return written;
  }
};

// The most a patch:Set of an option takes in a sequence: event time, object and two properties.
inline constexpr uint32_t kOptionSetEventBytes = 96;

// Whether `event`, which starts inside the sequence, ends inside it too (header and body).
inline bool eventFits(const LV2_Atom_Sequence& sequence, const LV2_Atom_Event* event) {
  const auto* end = reinterpret_cast<const uint8_t*>(&sequence.body) + sequence.atom.size;
  const auto left = static_cast<std::size_t>(end - reinterpret_cast<const uint8_t*>(event));
  return left >= sizeof(LV2_Atom_Event) && event->body.size <= left - sizeof(LV2_Atom_Event);
}

}  // namespace kv30::lv2
