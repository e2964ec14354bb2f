/*
 * Fills a ResolumePrefs from two settings texts by picking single tags and attributes out of them.
 * The OSC input, the OSC output and the web server are filled independently, so a missing tag or a
 * port that does not parse leaves just that one unset. The version is taken from the first text if
 * it has a usable one, else from the second.
 */
#include "resparam/prefs_text.h"

#include <optional>

#include "resparam/xml_scan.h"
#include "text/trim.h"

namespace tavrik {

namespace {

std::optional<XmlAttributes> first_tag(std::string_view text, std::string_view tag) {
  const std::vector<std::string_view> els = xml_find_element(text, tag);
  if (els.empty()) return std::nullopt;
  return xml_attributes(els.front());
}

std::optional<std::uint16_t> port_attr(const XmlAttributes& a, std::string_view name) {
  const std::string* v = xml_attr(a, name);
  return v ? parse_pref_port(*v) : std::nullopt;
}

std::string trimmed_attr(const XmlAttributes& a, std::string_view name) {
  const std::string* v = xml_attr(a, name);
  return v ? std::string(trim_unicode(*v)) : std::string();
}

// The first "versionInfo" whose major version is not blank.
std::optional<XmlAttributes> version_tag(std::string_view text) {
  std::optional<XmlAttributes> v = first_tag(text, "versionInfo");
  if (v && !trimmed_attr(*v, "majorVersion").empty()) return v;
  return std::nullopt;
}

}  // namespace

ResolumePrefs resolume_prefs_from_texts(std::string_view osc, std::string_view server) {
  ResolumePrefs p;
  if (std::optional<XmlAttributes> in = first_tag(osc, "Input")) {
    // "port" is read only when "Port" is absent, not when the text of "Port" fails to parse.
    const std::string* port_text = xml_attr(*in, "Port");
    if (!port_text) port_text = xml_attr(*in, "port");
    if (auto port = port_text ? parse_pref_port(*port_text) : std::nullopt)
      p.oscIn = PrefsOscIn{xml_attr_is_true(*in, "Enabled", "enabled"), *port};
  }
  if (std::optional<XmlAttributes> out = first_tag(osc, "Output")) {
    if (auto port = port_attr(*out, "targetPort")) {
      // A missing address falls back to the local host, while a missing port drops the whole
      // output.
      const std::string* host = xml_attr(*out, "targetAddress");
      p.oscOut = PrefsOscOut{xml_attr_is_true(*out, "enabled", "Enabled"), host ? *host : "127.0.0.1", *port};
    }
  }
  if (std::optional<XmlAttributes> web = first_tag(server, "ServerController"))
    if (auto port = port_attr(*web, "port")) p.web = PrefsWeb{xml_attr_is_true(*web, "enabled", "Enabled"), *port};
  // A blank major version counts as no version, so the server text is tried next. Major 7, minor 1
  // and micro 2 read as "7.1.2".
  std::optional<XmlAttributes> version = version_tag(osc);
  if (!version) version = version_tag(server);
  if (version)
    p.version = trimmed_attr(*version, "majorVersion") + "." + trimmed_attr(*version, "minorVersion") + "." +
                trimmed_attr(*version, "microVersion");
  return p;
}

}  // namespace tavrik
