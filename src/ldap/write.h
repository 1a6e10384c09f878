// Requests of the directory's write operations (RFC 4511 4.6 to 4.10) and of
// the password modify extended operation (RFC 3062).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ldap/control.h"
#include "ldap/search.h"

namespace ldap {

struct AddRequest {
  ldap::Entry Entry;  // the DN and the attributes to create
  ControlList Controls;

  void AddControl(std::shared_ptr<Control> c) { Controls.push_back(std::move(c)); }
  void AddAttribute(const EntryAttribute& a) { Entry.AddAttributeValues(a.Name, a.Values); }
  void AddAttributes(const std::vector<EntryAttribute>& as) {
    for (const auto& a : as) AddAttribute(a);
  }
  // The operation element's BER bytes alone; empty when it cannot be encoded
  // (an attribute without values).
  std::string Bytes() const;
  // "dn: %s\n", "%s: %s\n" for every value, then "\n".
  std::string String() const;
};

enum ModificationCode : std::uint8_t {
  ModAdd = 0,
  ModDelete = 1,
  ModReplace = 2,
  ModIncrement = 3,  // RFC 4525
};
std::string String(ModificationCode c);  // "ModAdd", ... or "ModificationCode(%d)"

struct Mod {
  ModificationCode ModOperation = ModAdd;
  EntryAttribute Modification;  // the attribute and the values concerned

  std::string DumpMod() const;
};

struct ModifyRequest {
  std::string DN;
  std::vector<Mod> Mods;  // applied by the server in order
  ControlList Controls;

  void AddControl(std::shared_ptr<Control> c) { Controls.push_back(std::move(c)); }
  void AddMod(const Mod& m) { Mods.push_back(m); }
  void AddMods(const std::vector<Mod>& ms) { Mods.insert(Mods.end(), ms.begin(), ms.end()); }
  std::string Bytes() const;
  // "dn: %s\n", "changetype: modify\n", then DumpMod of every Mod.
  std::string String() const;
};

struct DeleteRequest {
  std::string DN;
  ControlList Controls;

  void AddControl(std::shared_ptr<Control> c) { Controls.push_back(std::move(c)); }
};

struct ModDnRequest {
  std::string DN;
  std::string NewRDN;
  bool DeleteOldDn = false;
  std::string NewSuperiorDN;  // empty: the entry stays under its parent
  ControlList Controls;
};

struct CompareRequest {
  std::string DN;
  std::string Name;   // attribute description
  std::string Value;  // asserted value, sent unchanged
  ControlList Controls;
};

struct PasswordModifyRequest {
  std::string UserIdentity;
  std::string OldPasswd;
  std::string NewPasswd;

  // The extended request element (never fails).
  asn1ber::Packet Encode() const;
};

}  // namespace ldap
