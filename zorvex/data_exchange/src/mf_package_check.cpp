// mf_package_check.cpp: relationships and model XML of a 3MF package, read
// with expat (namespaces resolved, no document type definitions).
#include "zorvex/data_exchange/src/mf_package_check.h"

#include "host/kernel/services/break_status.h"
#include "support/utf8.h"
#include "zorvex/data_exchange/src/zip_records.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace {

const std::string kCore = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
const std::string kMaterial = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
const std::string kProduction = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
const std::string kModelRelationship = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
const std::string kPrintTicketRelationship = "http://schemas.microsoft.com/3dmanufacturing/2013/01/printticket";
constexpr uint64_t kRelationshipsLimit = 16u << 20;

[[noreturn]] void refuse(const std::string& text) { throw MF_PACKAGE_REFUSED(text); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Expat with namespaces: element names arrive as "uri local" (or "local").
class XML_READER {
public:
  // UTF-8 whatever the declaration calls it: expat does not know the name
  // "UTF8", which writers use too; other names are refused below.
  XML_READER() : m_parser(XML_ParserCreateNS("UTF-8", ' ')) {
    if (!m_parser) throw std::bad_alloc();
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XML_READER::start_thunk, &XML_READER::end_thunk);
    XML_SetStartDoctypeDeclHandler(m_parser, &XML_READER::doctype_thunk);
    XML_SetXmlDeclHandler(m_parser, &XML_READER::declaration_thunk);
    XML_SetStartNamespaceDeclHandler(m_parser, &XML_READER::namespace_thunk);
  }
  XML_READER(const XML_READER&) = delete;
  XML_READER& operator=(const XML_READER&) = delete;
  virtual ~XML_READER() { XML_ParserFree(m_parser); }

  // Parses the next piece; a fault of the XML or of a handler is refused
  // with part's name.
  void feed(const char* bytes, std::size_t n, bool last) {
    if (BREAK_STATUS::mState != 0 && BREAK_STATUS::pending()) throw MF_CHECK_STOPPED();
    if (XML_Parse(m_parser, bytes, int(n), last ? 1 : 0) != XML_STATUS_OK) {
      if (m_fault) std::rethrow_exception(m_fault);
      refuse("The part " + m_part + " is not well-formed XML (" + XML_ErrorString(XML_GetErrorCode(m_parser)) +
             ", line " + std::to_string(XML_GetCurrentLineNumber(m_parser)) + ").");
    }
    m_fed += n;
    // Expat reads an unfinished tag or comment again with every piece fed,
    // so a piece of gigabytes took hours; lib3mf stops long before it.
    if (m_fed - m_tag_end > kMostPieceRead)
      refuse("The 3D model part " + m_part + " holds more than " + std::to_string(kMostPieceRead) +
             " bytes of text, blanks, a comment or one tag in one piece (from line " + std::to_string(m_tag_line) +
             "); lib3mf stops reading a model part at a piece of about 64 KiB.");
  }
  void set_part(const std::string& part) { m_part = part; }
  const std::string& part() const { return m_part; }
  const MF_LONGEST_PIECE& longest_piece() const { return m_longest; }

protected:
  // Where the event being handled lies in the part (a start tag whole, "/>"
  // and all; no bytes for the end of an empty element), and its bytes: expat
  // keeps them in its buffer while the handler runs (a build of expat that
  // keeps no context gives none).
  uint64_t event_at() const { return uint64_t(std::max<XML_Index>(XML_GetCurrentByteIndex(m_parser), 0)); }
  uint64_t event_size() const { return uint64_t(std::max(XML_GetCurrentByteCount(m_parser), 0)); }
  std::string_view event_bytes() const {
    int offset = 0, size = 0;
    const char* buffer = XML_GetInputContext(m_parser, &offset, &size);
    const int n = XML_GetCurrentByteCount(m_parser);
    if (!buffer || n <= 0 || offset < 0 || offset > size - n) return {};
    return {buffer + offset, std::size_t(n)};
  }

  using ATTRIBUTES = const XML_Char**;
  // Names arrive as expat hands them: no copy per element.
  virtual void start(const char* name, ATTRIBUTES attributes) = 0;
  virtual void end() = 0;
  // A prefix (null for the default namespace) bound to uri by the element
  // whose start comes next.
  virtual void namespace_declared(const char* /*prefix*/, const char* /*uri*/) {}

  static const char* attribute(ATTRIBUTES attributes, const char* name) {
    for (ATTRIBUTES a = attributes; *a; a += 2)
      if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
  }

private:
  // A handler's exception must not unwind through expat: kept, the parse
  // stopped, and thrown again from feed.
  template <class F>
  static void guarded(void* data, F f) {
    auto* self = static_cast<XML_READER*>(data);
    if (self->m_fault) return;
    try {
      f(*self);
    } catch (...) {
      self->m_fault = std::current_exception();
      XML_StopParser(self->m_parser, XML_FALSE);
    }
  }
  static void start_thunk(void* data, const XML_Char* name, const XML_Char** attributes) {
    guarded(data, [&](XML_READER& r) {
      r.measure_piece();
      r.start(name, attributes);
    });
  }
  static void end_thunk(void* data, const XML_Char*) {
    guarded(data, [](XML_READER& r) {
      r.measure_piece();
      r.end();
    });
  }
  // The text or blanks since the last tag, and this tag: the pieces
  // lib3mf's reader takes whole. The end of an empty element's tag has no
  // bytes of its own.
  void measure_piece() {
    const XML_Index at = XML_GetCurrentByteIndex(m_parser);
    const int n = XML_GetCurrentByteCount(m_parser);
    if (n <= 0 || at < 0) return;
    const uint64_t text = uint64_t(at) > m_tag_end ? uint64_t(at) - m_tag_end : 0;
    if (std::max<uint64_t>(text, uint64_t(n)) > m_longest.bytes)
      m_longest = {std::max<uint64_t>(text, uint64_t(n)), m_part, uint64_t(XML_GetCurrentLineNumber(m_parser))};
    m_tag_end = uint64_t(at) + uint64_t(n);
    m_tag_line = uint64_t(XML_GetCurrentLineNumber(m_parser));
  }
  static void namespace_thunk(void* data, const XML_Char* prefix, const XML_Char* uri) {
    guarded(data, [&](XML_READER& r) { r.namespace_declared(prefix, uri ? uri : ""); });
  }
  static void doctype_thunk(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    guarded(data, [](XML_READER& r) { refuse("The part " + r.m_part + " holds a document type definition."); });
  }
  static void declaration_thunk(void* data, const XML_Char*, const XML_Char* encoding, int) {
    guarded(data, [&](XML_READER& r) {
      if (encoding && lower(encoding) != "utf-8" && lower(encoding) != "utf8")
        refuse("The part " + r.m_part + " is encoded in " + encoding + "; 3MF parts are UTF-8.");
    });
  }

  static constexpr uint64_t kMostPieceRead = uint64_t(16) << 20;
  XML_Parser m_parser;
  std::string m_part;
  std::exception_ptr m_fault;
  uint64_t m_fed = 0;       // bytes of the part parsed
  uint64_t m_tag_end = 0;   // where the last tag ended
  uint64_t m_tag_line = 1;  // and on which line
  MF_LONGEST_PIECE m_longest;
};

// ---- relationships -------------------------------------------------------------

struct RELATIONSHIP {
  std::string id, type, target, target_mode;
  std::string part;  // the target as a part name: no leading "/", lower case
};

class RELATIONSHIPS_READER : public XML_READER {
public:
  std::vector<RELATIONSHIP> relationships;

protected:
  void start(const char* name, ATTRIBUTES a) override {
    const std::size_t n = std::strlen(name);
    if (n < 12 || std::strcmp(name + n - 12, "Relationship") != 0) return;
    if (n > 12 && name[n - 13] != ' ') return;
    RELATIONSHIP r;
    if (const char* v = attribute(a, "Id")) r.id = v;
    if (const char* v = attribute(a, "Type")) r.type = v;
    if (const char* v = attribute(a, "Target")) r.target = v;
    if (const char* v = attribute(a, "TargetMode")) r.target_mode = v;
    relationships.push_back(std::move(r));
  }
  void end() override {}
};

// "3D/_rels/3dmodel.model.rels" relates "3D/3dmodel.model": its targets are
// relative to "3D/"; "_rels/.rels" relates the package root.
std::string source_folder(const std::string& rels_part) {
  const std::size_t at = rels_part.rfind("_rels/");
  return rels_part.substr(0, at);
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string target_part(const std::string& folder, const std::string& target) {
  std::string path = percent_decoded(target);
  path = !path.empty() && path[0] == '/' ? path.substr(1) : folder + path;
  std::vector<std::string> kept;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t to = std::min(path.find('/', from), path.size());
    const std::string segment = path.substr(from, to - from);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    from = to + 1;
  }
  std::string joined;
  for (const std::string& s : kept) joined += (joined.empty() ? "" : "/") + s;
  return lower(joined);
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string relationships_xml(const std::vector<RELATIONSHIP>& relationships) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const RELATIONSHIP& r : relationships) {
    xml += "<Relationship Target=\"" + escaped(r.target) + "\" Id=\"" + escaped(r.id) + "\" Type=\"" +
           escaped(r.type) + "\"";
    if (!r.target_mode.empty()) xml += " TargetMode=\"" + escaped(r.target_mode) + "\"";
    xml += "/>";
  }
  return xml + "</Relationships>";
}

// ---- the model part ------------------------------------------------------------

enum class RESOURCE { OBJECT, BASE_MATERIALS, COLOR_GROUP, TEXTURE, TEXTURE_GROUP, COMPOSITE, MULTI_PROPERTIES, OTHER };

bool is_property_group(RESOURCE r) {
  return r == RESOURCE::BASE_MATERIALS || r == RESOURCE::COLOR_GROUP || r == RESOURCE::TEXTURE_GROUP ||
         r == RESOURCE::COMPOSITE || r == RESOURCE::MULTI_PROPERTIES;
}

struct RESOURCE_INFO {
  RESOURCE kind = RESOURCE::OTHER;
  uint64_t entries = 0;            // bases or colours of a group
  std::string object_type;         // objects
  std::vector<uint32_t> children;  // objects: their components' objects
  std::vector<uint32_t> pids;      // multiproperties: their pids; composites: matid
};

bool is_colour(const char* v) {
  const std::size_t n = std::strlen(v);
  if (!(n == 7 || n == 9) || v[0] != '#') return false;
  for (std::size_t i = 1; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
  return true;
}

// A resource id or index as the file writes it: a whole number.
bool whole_number(const char* v, uint32_t& out) {
  if (!v || !*v) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long x = std::strtoull(v, &end, 10);
  while (*end == ' ') ++end;
  if (*end || errno || x > 0xFFFFFFFFull || *v == '-') return false;
  out = uint32_t(x);
  return true;
}

// A coordinate as 3MF writes it (ST_Number, blanks around it allowed). lib3mf
// 1.8.1 reads a coordinate by its leading number and drops the rest, so
// "3o", "3,5" or "3.0.0" would be read as 3 and an empty one as 0: a wrong
// shape imported without a word.
bool is_3mf_number(const char* v) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto digits = [](const char*& p) {
    const char* from = p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != from;
  };
  const char* p = v;
  while (blank(*p)) ++p;
  if (*p == '-' || *p == '+') ++p;
  bool mantissa = digits(p);
  if (*p == '.') {
    ++p;
    mantissa = digits(p) || mantissa;
  }
  if (!mantissa) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '-' || *p == '+') ++p;
    if (!digits(p)) return false;
  }
  while (blank(*p)) ++p;
  return *p == '\0';
}

enum class ELEMENT : uint8_t {
  OTHER, MODEL, RESOURCES, BUILD, METADATA, OBJECT, TRIANGLE, COMPONENT, ITEM, BASE_MATERIALS, BASE,
  COLOR_GROUP, COLOR, TEXTURE, TEXTURE_GROUP, COMPOSITE, MULTI_PROPERTIES,
  VERTEX, MESH, VERTICES, TRIANGLES, COMPONENTS, METADATA_GROUP, TEX2COORD, COMPOSITE_ENTRY, MULTI
};

// The element a namespaced name stands for.
ELEMENT element_of(const char* name) {
  struct KNOWN {
    const std::string* space;
    const char* local;
    ELEMENT element;
  };
  // The elements of a mesh first: they are nearly all of a model.
  static const KNOWN kKnown[] = {
      {&kCore, "vertex", ELEMENT::VERTEX},        {&kCore, "triangle", ELEMENT::TRIANGLE},
      {&kCore, "model", ELEMENT::MODEL},          {&kCore, "resources", ELEMENT::RESOURCES},
      {&kCore, "build", ELEMENT::BUILD},          {&kCore, "metadata", ELEMENT::METADATA},
      {&kCore, "object", ELEMENT::OBJECT},        {&kCore, "component", ELEMENT::COMPONENT},
      {&kCore, "item", ELEMENT::ITEM},            {&kCore, "basematerials", ELEMENT::BASE_MATERIALS},
      {&kCore, "base", ELEMENT::BASE},            {&kMaterial, "colorgroup", ELEMENT::COLOR_GROUP},
      {&kMaterial, "color", ELEMENT::COLOR},      {&kMaterial, "texture2d", ELEMENT::TEXTURE},
      {&kMaterial, "texture2dgroup", ELEMENT::TEXTURE_GROUP},
      {&kMaterial, "compositematerials", ELEMENT::COMPOSITE},
      {&kMaterial, "multiproperties", ELEMENT::MULTI_PROPERTIES},
      {&kCore, "mesh", ELEMENT::MESH},            {&kCore, "vertices", ELEMENT::VERTICES},
      {&kCore, "triangles", ELEMENT::TRIANGLES},  {&kCore, "components", ELEMENT::COMPONENTS},
      {&kCore, "metadatagroup", ELEMENT::METADATA_GROUP},
      {&kMaterial, "tex2coord", ELEMENT::TEX2COORD},
      {&kMaterial, "composite", ELEMENT::COMPOSITE_ENTRY},
      {&kMaterial, "multi", ELEMENT::MULTI},
  };
  for (const KNOWN& k : kKnown) {
    const std::size_t n = k.space->size();
    if (std::strncmp(name, k.space->c_str(), n) == 0 && name[n] == ' ' && std::strcmp(name + n + 1, k.local) == 0)
      return k.element;
  }
  return ELEMENT::OTHER;
}

// ---- what lib3mf reads -----------------------------------------------------------
//
// 3MF's core standard lets a consumer ignore what it does not
// understand in an extension the package does not require. lib3mf 1.8.1
// skips such elements and attributes (with a bare "invalid element" or
// "invalid attribute" warning for some of them, silently for others), so the
// check names each one for the load report, and refuses one that belongs to
// an extension the package requires: the package says it cannot be read
// right without it.

// Extensions lib3mf reads itself and the module does not import: their
// elements and attributes are lib3mf's to judge.
const std::string kSlice = "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07";
const std::string kBeamLattice = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";

// Whether lib3mf reads the element at all (it skips the materials
// extension's composite materials and multiproperties), and the unqualified
// attributes it reads on it.
struct READ_WORDS {
  bool read;
  const char* attributes[8];  // up to the first null
};

const READ_WORDS kNone{false, {}};
const READ_WORDS kVertex{true, {"x", "y", "z"}};
const READ_WORDS kTriangle{true, {"v1", "v2", "v3", "p1", "p2", "p3", "pid"}};
const READ_WORDS kModel{true, {"unit", "requiredextensions", "recommendedextensions"}};
const READ_WORDS kBare{true, {}};
const READ_WORDS kMetadata{true, {"name", "preserve", "type"}};
const READ_WORDS kObject{true, {"id", "type", "name", "partnumber", "thumbnail", "pid", "pindex"}};
const READ_WORDS kReference{true, {"objectid", "transform"}};
const READ_WORDS kItem{true, {"objectid", "transform", "partnumber"}};
const READ_WORDS kId{true, {"id"}};
const READ_WORDS kBase{true, {"name", "displaycolor"}};
const READ_WORDS kColor{true, {"color"}};
const READ_WORDS kTexture{true, {"id", "path", "contenttype", "tilestyleu", "tilestylev", "filter"}};
const READ_WORDS kTextureGroup{true, {"id", "texid"}};
const READ_WORDS kTex2coord{true, {"u", "v"}};

const READ_WORDS& words_of(ELEMENT e) {
  switch (e) {
    case ELEMENT::VERTEX: return kVertex;
    case ELEMENT::TRIANGLE: return kTriangle;
    case ELEMENT::MODEL: return kModel;
    case ELEMENT::RESOURCES:
    case ELEMENT::BUILD:
    case ELEMENT::MESH:
    case ELEMENT::VERTICES:
    case ELEMENT::TRIANGLES:
    case ELEMENT::COMPONENTS: return kBare;
    // lib3mf 1.8.1 has no reader for an object's metadata group (as Cura
    // writes its settings per object) and skips it.
    case ELEMENT::METADATA_GROUP: return kNone;
    case ELEMENT::METADATA: return kMetadata;
    case ELEMENT::OBJECT: return kObject;
    case ELEMENT::COMPONENT: return kReference;
    case ELEMENT::ITEM: return kItem;
    case ELEMENT::BASE_MATERIALS:
    case ELEMENT::COLOR_GROUP: return kId;
    case ELEMENT::BASE: return kBase;
    case ELEMENT::COLOR: return kColor;
    case ELEMENT::TEXTURE: return kTexture;
    case ELEMENT::TEXTURE_GROUP: return kTextureGroup;
    case ELEMENT::TEX2COORD: return kTex2coord;
    case ELEMENT::OTHER:
    case ELEMENT::COMPOSITE:
    case ELEMENT::MULTI_PROPERTIES:
    case ELEMENT::COMPOSITE_ENTRY:
    case ELEMENT::MULTI: return kNone;
  }
  return kNone;
}

// Namespaced attributes the import reads. The slice and beam lattice
// extensions' are read by lib3mf, but their geometry is not imported.
bool qualified_attribute_read(const char* name) {
  static const std::string kXml = "http://www.w3.org/XML/1998/namespace ";
  static const std::string kProductionAttribute = kProduction + " ";
  const auto in = [&](const std::string& space) { return std::strncmp(name, space.c_str(), space.size()) == 0; };
  if (in(kXml)) return true;
  if (in(kProductionAttribute))
    return std::strcmp(name + kProductionAttribute.size(), "UUID") == 0 ||
           std::strcmp(name + kProductionAttribute.size(), "path") == 0;
  return false;
}

// "uri local" as expat hands it: the namespace and the local name.
std::pair<std::string, std::string> split_name(const char* name) {
  const char* space = std::strchr(name, ' ');
  if (!space) return {std::string(), name};
  return {std::string(name, std::size_t(space - name)), space + 1};
}

// ---- what lib3mf's reader refuses of XML --------------------------------------------
//
// lib3mf 1.8.1 reads attribute values as they are written: a tab or line end
// stays in the value (XML reads a blank there), so a transform written over
// several lines is "no number"; and it refuses the whole package for a
// character reference such as "&#228;". The mended copy writes such values
// as an XML reader reads them.

// Whether a value as written holds a literal tab or line end, or a
// character reference.
bool value_needs_mending(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\t' || c == '\n' || c == '\r' || (c == '&' && i + 1 < raw.size() && raw[i + 1] == '#')) return true;
  }
  return false;
}

// The value (as written between quote characters, and well-formed: expat
// read it) as an XML reader reads it, escaped again only where XML needs it:
// the named references lib3mf knows stay as written.
void append_mended_value(std::string_view raw, char quote, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r') {  // a line end "\r\n" is one blank, as XML reads it
      out += ' ';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
      ++i;
    } else if (c == '&') {
      const std::size_t end = raw.find(';', i);
      if (end == std::string_view::npos) {  // not well-formed: left to lib3mf
        out.append(raw.substr(i));
        return;
      }
      if (raw[i + 1] != '#') {
        out.append(raw.substr(i, end + 1 - i));
      } else {
        const bool hex = raw[i + 2] == 'x';
        uint32_t code = 0;
        for (std::size_t k = i + (hex ? 3 : 2); k < end; ++k) {
          const char d = raw[k];
          const uint32_t digit = d <= '9' ? uint32_t(d - '0') : uint32_t((d | 0x20) - 'a' + 10);
          code = std::min<uint32_t>(code * (hex ? 16 : 10) + digit, 0x10FFFF);
        }
        if (code == '&') out += "&amp;";
        else if (code == '<') out += "&lt;";
        else if (code == uint32_t(quote)) out += quote == '"' ? "&quot;" : "&apos;";
        else hx_append_utf8(code, out);
      }
      i = end + 1;
    } else {
      out += c;
      ++i;
    }
  }
}

// Whether the bytes may hold '&', a tab or a line end: a byte '&' or below
// '\r' (XML allows no other there), eight bytes a step, as every tag of a
// model is asked. Never false where one is there.
bool may_need_mending(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t amp = w ^ (kOnes * '&');
    if ((((w - kOnes * ('\r' + 1)) & ~w) | ((amp - kOnes) & ~amp)) & kHighs) return true;
  }
  for (; i < s.size(); ++i)
    if (s[i] == '&' || static_cast<unsigned char>(s[i]) <= '\r') return true;
  return false;
}

// The start tag with its values mended where they need it, appended to out;
// false (out as it was) when none needs it. Names and the blanks between
// attributes stay as written.
bool append_mended_tag(std::string_view tag, std::string& out) {
  if (!may_need_mending(tag)) return false;  // nearly every tag
  std::size_t copied = 0;
  bool mended = false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char quote = tag[i];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t end = tag.find(quote, i + 1);
    if (end == std::string_view::npos) break;
    const std::string_view raw = tag.substr(i + 1, end - i - 1);
    if (value_needs_mending(raw)) {
      out.append(tag.substr(copied, i + 1 - copied));
      append_mended_value(raw, quote, out);
      copied = end;
      mended = true;
    }
    i = end;
  }
  if (mended) out.append(tag.substr(copied));
  return mended;
}

// A byte range of a model part, and what the mended part holds instead: the
// text_size bytes at text_at of the reader's mended text.
struct PART_EDIT {
  uint64_t at = 0, size = 0;
  uint64_t text_at = 0, text_size = 0;
};

// A build item or component of the root model that names an object of
// another model part (the production extension's path).
struct PART_REFERENCE {
  std::string where;  // "Build item 2", "A component of object 5"
  std::string path;   // as written
  uint32_t object = 0;
  bool item = false;
};

class MODEL_READER : public XML_READER {
public:
  // A model part other than the root one holds objects for the root's
  // references: its build is not read, and it may reference no other part.
  explicit MODEL_READER(bool root = true) : m_root(root) {}

  std::vector<std::string> warnings;
  bool unread_elements = false;    // elements it names as not read
  bool unread_attributes = false;  // attributes it names so
  std::vector<PART_REFERENCE> part_references;
  // What the mended part leaves out: of each object, its triangles that
  // repeat a corner, by their number in the object's mesh (ascending); and
  // the report of them.
  std::map<uint32_t, std::vector<uint32_t>> left_out;
  std::vector<std::string> left_out_warnings;

  bool needs_mending() const { return !m_edits.empty(); }

  // The part (entry of archive, as read) with the edits made, every other
  // byte as written: one more pass of the inflater, one copy.
  std::string mended(const std::string& archive, const ZIP_ENTRY& entry) const {
    std::string out;
    uint64_t removed = 0;
    for (const PART_EDIT& e : m_edits) removed += e.size;
    out.reserve(std::size_t(entry.uncompressed - std::min(removed, entry.uncompressed) + m_mended_text.size()));
    uint64_t at = 0;  // of the piece's first byte
    std::size_t next = 0;
    read_zip_entry(archive, entry, [&](const char* bytes, std::size_t n) {
      const uint64_t end = at + n;
      for (uint64_t p = at; p < end;) {
        if (next < m_edits.size() && m_edits[next].at <= p) {
          const PART_EDIT& e = m_edits[next];
          if (p == e.at) out.append(m_mended_text, std::size_t(e.text_at), std::size_t(e.text_size));
          p = std::min(end, e.at + e.size);
          if (p == e.at + e.size) ++next;
        } else {
          const uint64_t to = next < m_edits.size() ? std::min(end, m_edits[next].at) : end;
          out.append(bytes + (p - at), std::size_t(to - p));
          p = to;
        }
      }
      at = end;
    });
    return out;
  }

  uint32_t build_item_count() const { return uint32_t(m_build_items.size()); }

  // The object with id, or null when the part defines none.
  const RESOURCE_INFO* object(uint32_t id) const {
    const auto r = m_resources.find(id);
    return r != m_resources.end() && r->second.kind == RESOURCE::OBJECT ? &r->second : nullptr;
  }

  // The rules that need the whole part.
  void finish() {
    judge_unread();
    if (!m_resources_seen) refuse("The 3D model has no resources element.");
    if (!m_build_seen) refuse("The 3D model has no build element.");
    for (const auto& [where, pid] : m_property_references) {
      const auto r = m_resources.find(pid);
      if (r == m_resources.end() || !is_property_group(r->second.kind))
        refuse(where + " refers to property group " + std::to_string(pid) + ", which the model does not define.");
    }
    for (const auto& [where, pid, index] : m_indexed_references) {
      const RESOURCE_INFO& group = m_resources.at(pid);
      if ((group.kind == RESOURCE::BASE_MATERIALS || group.kind == RESOURCE::COLOR_GROUP) && index >= group.entries)
        refuse(where + " refers to entry " + std::to_string(index) + " of property group " + std::to_string(pid) +
               ", which has " + std::to_string(group.entries) + ".");
    }
    for (const auto& [id, info] : m_resources) {
      if (info.kind == RESOURCE::COMPOSITE) {
        const auto m = m_resources.find(info.pids.front());
        if (m == m_resources.end() || m->second.kind != RESOURCE::BASE_MATERIALS)
          refuse("Composite materials " + std::to_string(id) + " refer to " + std::to_string(info.pids.front()) +
                 ", which is no base materials group.");
      } else if (info.kind == RESOURCE::MULTI_PROPERTIES) {
        int materials = 0, colours = 0;
        for (uint32_t pid : info.pids) {
          const auto m = m_resources.find(pid);
          if (m == m_resources.end() || !is_property_group(m->second.kind))
            refuse("Multiproperties " + std::to_string(id) + " refer to " + std::to_string(pid) +
                   ", which is no property group.");
          if (m->second.kind == RESOURCE::MULTI_PROPERTIES)
            refuse("Multiproperties " + std::to_string(id) + " refer to other multiproperties.");
          materials += m->second.kind == RESOURCE::BASE_MATERIALS || m->second.kind == RESOURCE::COMPOSITE;
          colours += m->second.kind == RESOURCE::COLOR_GROUP;
        }
        if (materials > 1)
          refuse("Multiproperties " + std::to_string(id) + " refer to more than one material group.");
        if (colours > 1) refuse("Multiproperties " + std::to_string(id) + " refer to more than one colour group.");
      }
    }
    for (const auto& [item, id] : m_build_items) {
      if (id == kInOtherPart) continue;
      const auto o = m_resources.find(id);
      if (o == m_resources.end() || o->second.kind != RESOURCE::OBJECT)
        refuse("Build item " + std::to_string(item) + " refers to object " + std::to_string(id) +
               ", which the model does not define.");
      if (o->second.object_type == "other")
        refuse("Build item " + std::to_string(item) + " refers to object " + std::to_string(id) +
               " of type \"other\", which is no part to build.");
    }
    check_component_nesting();
    check_placed_meshes();
    check_built_types();
    if (m_root && m_build_items.empty())
      warnings.push_back("The 3D model's build places no object: nothing of the file is placed in the model.");
  }

protected:
  void start(const char* name, ATTRIBUTES a) override {
    read_start(name, a);
    if (m_leave_out) {  // its bytes to its end tag's
      m_leave_out = false;
      m_left_out_depth = m_open.size();
      m_edits.push_back({event_at(), event_size(), 0, 0});
    } else if (m_left_out_depth == 0) {
      const std::string_view tag = event_bytes();
      const std::size_t from = m_mended_text.size();
      if (append_mended_tag(tag, m_mended_text))
        m_edits.push_back({event_at(), tag.size(), from, m_mended_text.size() - from});
    }
  }

  void read_start(const char* name, ATTRIBUTES a) {
    const ELEMENT element = element_of(name);
    const ELEMENT parent = m_open.empty() ? ELEMENT::OTHER : m_open.back();
    m_open.push_back(element);
    if (m_unread_depth == 0) {
      // lib3mf reads the model's metadata only where 3MF puts it, under the
      // model; some writers put it among the resources.
      if (element == ELEMENT::METADATA && parent == ELEMENT::RESOURCES)
        skip_unread(split_name(name).first, "element metadata in resources", "resources metadata");
      else
        note_unread(element, name, a);
    }
    if (m_open.size() == 1) {
      if (element != ELEMENT::MODEL) refuse("The 3D model part's root element is not a 3MF model.");
      required_extensions(attribute(a, "requiredextensions"));
      return;
    }
    if (parent == ELEMENT::MODEL) {
      if (element == ELEMENT::RESOURCES) m_resources_seen = true;
      if (element == ELEMENT::BUILD) m_build_seen = true;
      if (element == ELEMENT::METADATA) metadata(a);
      return;
    }
    if (parent == ELEMENT::RESOURCES) {
      resource(element, name, a);
      return;
    }
    switch (element) {
      case ELEMENT::VERTEX: vertex(a); break;
      case ELEMENT::TRIANGLE: triangle(a); break;
      case ELEMENT::COMPONENT: {
        uint32_t target = 0;
        const std::string where = "A component of object " + std::to_string(m_object);
        if (!whole_number(attribute(a, "objectid"), target)) refuse(where + " names no object.");
        if (const char* path = other_part(a)) {
          if (!m_root) refuse(where + " names the model part " + quoted(path) + "; only the root model's may.");
          part_references.push_back({where, path, target, false});
        } else {
          m_resources[m_object].children.push_back(target);
        }
        transform(a, where);
        break;
      }
      case ELEMENT::ITEM: {
        if (!m_root) break;  // the package's build is the root model's
        uint32_t target = 0;
        const std::string where = "Build item " + std::to_string(m_build_items.size() + 1);
        if (!whole_number(attribute(a, "objectid"), target)) refuse(where + " names no object.");
        const char* path = other_part(a);
        if (path) part_references.push_back({where, path, target, true});
        m_build_items.emplace_back(m_build_items.size() + 1, path ? kInOtherPart : target);
        transform(a, where);
        break;
      }
      case ELEMENT::BASE: {
        const char* colour = attribute(a, "displaycolor");
        if (!colour || !is_colour(colour))
          refuse("A base material of group " + std::to_string(m_group) + " has no valid display colour.");
        ++m_resources[m_group].entries;
        break;
      }
      case ELEMENT::COLOR: {
        const char* colour = attribute(a, "color");
        if (!colour) refuse("A colour of colour group " + std::to_string(m_group) + " has no colour value.");
        if (!is_colour(colour))
          refuse("A colour of colour group " + std::to_string(m_group) + " has the value " + quoted(colour) +
                 ", which is no colour.");
        ++m_resources[m_group].entries;
        break;
      }
      default: break;
    }
  }

  void end() override {
    if (m_open.size() == m_left_out_depth) {
      if (const uint64_t n = event_size())  // none where the triangle's tag closed itself
        m_edits.back().size = event_at() + n - m_edits.back().at;
      m_left_out_depth = 0;
    }
    if (m_open.size() == m_unread_depth) m_unread_depth = 0;
    m_open.pop_back();
    if (m_open.size() == 2) {
      if (m_object != 0 && m_left_out_in_object > 0) {
        const uint32_t n = m_left_out_in_object;
        const std::string where = m_root ? "" : " of the model part /" + part();
        left_out_warnings.push_back(
            std::to_string(n) + (n == 1 ? " triangle of object " : " triangles of object ") +
            std::to_string(m_object) + where +
            (n == 1 ? " repeats a corner and was left out." : " repeat a corner and were left out."));
      }
      m_left_out_in_object = 0;
      // The import takes an object's own colour alone (a part has one): a
      // colour its triangles replace it with would be lost without a word.
      if (m_object != 0 && m_triangles_own_properties) {
        // Only a colour group or base materials give the object a colour: a texture does not.
        const auto group = m_object_has_pid ? m_resources.find(m_object_pid) : m_resources.end();
        const bool coloured = group != m_resources.end() && (group->second.kind == RESOURCE::COLOR_GROUP ||
                                                             group->second.kind == RESOURCE::BASE_MATERIALS);
        warnings.push_back("The triangles of object " + std::to_string(m_object) +
                           " carry colours or materials of their own, which are not read; they were ignored, and its "
                           "part takes " + (coloured ? "the object's colour." : "no colour."));
      }
      m_object = 0;
      m_triangles_own_properties = false;
    }
  }

private:
  void metadata(ATTRIBUTES a) {
    const char* name = attribute(a, "name");
    if (!name || !*name) refuse("A metadata element of the 3D model has no name.");
    if (!m_metadata.insert(name).second)
      warnings.push_back("The metadata name " + quoted(name) + " is used more than once.");
  }

  void resource(ELEMENT element, const char* name, ATTRIBUTES a) {
    uint32_t id = 0;
    const char* text = attribute(a, "id");
    if (!text) return;  // not a resource with an id; lib3mf judges it
    const char* local = std::strchr(name, ' ') ? std::strchr(name, ' ') + 1 : name;
    if (!whole_number(text, id)) refuse("The resource " + std::string(local) + " has the id " + quoted(text) + ", which is no number.");
    if (m_resources.count(id)) refuse("The resource id " + std::to_string(id) + " is used more than once.");
    RESOURCE_INFO& info = m_resources[id];
    m_group = id;
    if (element == ELEMENT::OBJECT) {
      info.kind = RESOURCE::OBJECT;
      m_object = id;
      const char* type = attribute(a, "type");
      info.object_type = type ? type : "model";
      static const std::set<std::string> kTypes = {"model", "support", "solidsupport", "surface", "other"};
      if (!kTypes.count(info.object_type))
        refuse("Object " + std::to_string(id) + " has the type " + quoted(info.object_type) +
               ", which is no 3MF object type.");
      m_object_pid = 0;
      m_object_has_pid = property(a, "Object " + std::to_string(id), m_object_pid);
      m_object_pindex = 0;
      if (const char* index = attribute(a, "pindex")) whole_number(index, m_object_pindex);
      m_triangles_own_properties = false;
      m_triangle_number = 0;
    } else if (element == ELEMENT::BASE_MATERIALS) {
      info.kind = RESOURCE::BASE_MATERIALS;
    } else if (element == ELEMENT::COLOR_GROUP) {
      info.kind = RESOURCE::COLOR_GROUP;
    } else if (element == ELEMENT::TEXTURE) {
      info.kind = RESOURCE::TEXTURE;
      const char* path = attribute(a, "path");
      const char* type = attribute(a, "contenttype");
      if (!path || !*path)
        warnings.push_back("Texture " + std::to_string(id) + " has no path; textures are not imported.");
      if (!type || (std::strcmp(type, "image/png") != 0 && std::strcmp(type, "image/jpeg") != 0))
        warnings.push_back("Texture " + std::to_string(id) + " has no valid content type; textures are not imported.");
    } else if (element == ELEMENT::TEXTURE_GROUP) {
      info.kind = RESOURCE::TEXTURE_GROUP;
      if (!attribute(a, "texid"))
        warnings.push_back("Texture group " + std::to_string(id) + " names no texture; textures are not imported.");
    } else if (element == ELEMENT::COMPOSITE) {
      info.kind = RESOURCE::COMPOSITE;
      uint32_t matid = 0;
      if (!whole_number(attribute(a, "matid"), matid))
        refuse("Composite materials " + std::to_string(id) + " name no base materials group.");
      if (!attribute(a, "matindices"))
        refuse("Composite materials " + std::to_string(id) + " name no base materials.");
      info.pids.push_back(matid);
    } else if (element == ELEMENT::MULTI_PROPERTIES) {
      info.kind = RESOURCE::MULTI_PROPERTIES;
      const char* pids = attribute(a, "pids");
      if (!pids || !*pids) refuse("Multiproperties " + std::to_string(id) + " name no property groups.");
      for (const char* p = pids; *p;) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) refuse("Multiproperties " + std::to_string(id) + " have the pids " + quoted(pids) + ".");
        info.pids.push_back(uint32_t(v));
        p = end;
        while (*p == ' ') ++p;
      }
    }
  }

  // The pid and pindex of an object or triangle: a pindex (or p1) needs a pid.
  bool property(ATTRIBUTES a, const std::string& where, uint32_t& pid) {
    const char* pid_text = attribute(a, "pid");
    const char* index_text = attribute(a, "pindex");
    if (!pid_text) {
      if (index_text) refuse(where + " has a property index but no property group (pid).");
      return false;
    }
    if (!whole_number(pid_text, pid)) refuse(where + " has the pid " + quoted(pid_text) + ", which is no number.");
    m_property_references.emplace(where, pid);
    uint32_t index = 0;
    if (index_text && !whole_number(index_text, index))
      refuse(where + " has the pindex " + quoted(index_text) + ", which is no number.");
    if (index_text) m_indexed_references.emplace_back(where, pid, index);
    return true;
  }

  void vertex(ATTRIBUTES a) {
    for (ATTRIBUTES at = a; *at; at += 2) {
      const char* name = at[0];
      if ((name[0] == 'x' || name[0] == 'y' || name[0] == 'z') && name[1] == '\0' && !is_3mf_number(at[1]))
        refuse("A vertex of object " + std::to_string(m_object) + " has the coordinate " + name + "=" +
               quoted(at[1]) + ", which is no number.");
    }
  }

  void triangle(ATTRIBUTES a) {
    // lib3mf refuses an index that is no whole number, but reads one past
    // 32 bits modulo 2^32: another corner of the mesh.
    uint64_t corners[3] = {};
    bool whole = true;  // every index a whole number, as lib3mf reads them
    for (int k = 0; k < 3; ++k) {
      const char* corner = k == 0 ? "v1" : k == 1 ? "v2" : "v3";
      const char* text = attribute(a, corner);
      if (!text) {
        whole = false;
        continue;
      }
      const char* p = text;
      while (*p == ' ' || *p == '+') ++p;
      const char* digits = p;
      while (*p == '0') ++p;
      std::size_t n = 0;
      for (; p[n] >= '0' && p[n] <= '9'; ++n) corners[k] = corners[k] * 10 + uint64_t(p[n] - '0');
      if (n > 10 || (n == 10 && std::strncmp(p, "4294967295", 10) > 0))
        refuse("A triangle of object " + std::to_string(m_object) + " has the vertex index " + corner + "=" +
               quoted(text) + ", which is past any vertex.");
      const char* rest = p + n;
      while (*rest == ' ') ++rest;
      whole = whole && p + n != digits && *rest == '\0';
    }
    const bool indices = attribute(a, "p1") || attribute(a, "p2") || attribute(a, "p3");
    const char* pid_text = attribute(a, "pid");
    if (!m_triangles_own_properties && (indices || pid_text)) {
      // Its corners' properties, where they differ from the object's own.
      uint32_t pid = m_object_pid, p1 = m_object_pindex;
      if (pid_text) whole_number(pid_text, pid);
      if (const char* t = attribute(a, "p1")) whole_number(t, p1);
      uint32_t p2 = p1, p3 = p1;
      if (const char* t = attribute(a, "p2")) whole_number(t, p2);
      if (const char* t = attribute(a, "p3")) whole_number(t, p3);
      m_triangles_own_properties = !m_object_has_pid || pid != m_object_pid || p1 != m_object_pindex ||
                                   p2 != p1 || p3 != p1;
    }
    if (pid_text) {
      uint32_t pid = 0;
      if (!whole_number(pid_text, pid))
        refuse("A triangle of object " + std::to_string(m_object) + " has the pid " + quoted(pid_text) + ".");
      // One reference per group is enough to check that it exists.
      if (m_triangle_pids.insert(pid).second)
        m_property_references.emplace("A triangle of object " + std::to_string(m_object), pid);
    } else if (indices && !m_object_has_pid) {
      refuse("A triangle of object " + std::to_string(m_object) +
             " has property indices but neither it nor its object names a property group.");
    }
    // A triangle of an object's mesh as lib3mf reads it. One that repeats a
    // corner has no area and no edges to share; 3MF forbids it, and lib3mf
    // refuses the whole package for it without naming it, where PrusaSlicer
    // reads the rest (as our STL reader does): the mended part leaves it out.
    if (m_object == 0 || m_unread_depth != 0 || m_open.size() < 2 || m_open[m_open.size() - 2] != ELEMENT::TRIANGLES)
      return;
    const uint32_t number = m_triangle_number++;
    if (whole && (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2])) {
      m_leave_out = true;
      left_out[m_object].push_back(number);
      ++m_left_out_in_object;
    }
  }

  // The model part an item or component of the production extension names
  // (its path), or null for one of this part's objects; the other part's
  // objects are judged once that part is read.
  const char* other_part(ATTRIBUTES a) const {
    for (ATTRIBUTES at = a; *at; at += 2) {
      const std::size_t n = kProduction.size();
      if (std::strncmp(at[0], kProduction.c_str(), n) == 0 && std::strcmp(at[0] + n, " path") == 0)
        return target_part("", at[1]) == lower(part()) ? nullptr : at[1];
    }
    return nullptr;
  }
  static constexpr uint32_t kInOtherPart = 0xFFFFFFFFu;

  void transform(ATTRIBUTES a, const std::string& where) {
    const char* text = attribute(a, "transform");
    if (!text) return;
    for (const char* p = text; *p;) {
      while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
      if (!*p) break;
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) return;  // malformed: lib3mf refuses it
      if (!std::isfinite(v))
        refuse(where + " has a transform with a value that is not a finite number: " +
               quoted(std::string(p, std::size_t(end - p))) + ".");
      // lib3mf keeps transforms in single precision: beyond it, infinity.
      if (std::fabs(v) > double(FLT_MAX))
        refuse(where + " has a transform with a value too large for 3MF: " +
               quoted(std::string(p, std::size_t(end - p))) + ".");
      p = end;
    }
  }

  // Depth-first over the components, with an explicit stack: a cycle is
  // refused, and so is nesting deeper than kMaxComponentDepth.
  void check_component_nesting() {
    enum STATE : uint8_t { NEW, OPEN, DONE };
    std::unordered_map<uint32_t, STATE> state;
    std::unordered_map<uint32_t, int> depth;
    for (const auto& [root, info] : m_resources) {
      if (info.kind != RESOURCE::OBJECT || state[root] == DONE) continue;
      std::vector<std::pair<uint32_t, std::size_t>> stack{{root, 0}};
      state[root] = OPEN;
      while (!stack.empty()) {
        auto& [id, next] = stack.back();
        const std::vector<uint32_t>& children = m_resources[id].children;
        if (next < children.size()) {
          const uint32_t child = children[next++];
          const auto c = m_resources.find(child);
          if (c == m_resources.end() || c->second.kind != RESOURCE::OBJECT) continue;  // lib3mf refuses it
          if (state[child] == OPEN)
            refuse("Object " + std::to_string(child) + " contains itself through its components.");
          if (state[child] == NEW) {
            state[child] = OPEN;
            stack.emplace_back(child, 0);
          }
          continue;
        }
        int d = 0;
        for (uint32_t child : children)
          if (state[child] == DONE) d = std::max(d, depth[child] + 1);
        if (d > kMaxComponentDepth)
          refuse("The components of object " + std::to_string(id) + " nest deeper than " +
                 std::to_string(kMaxComponentDepth) + " levels.");
        depth[id] = d;
        uint64_t placed = children.empty() ? 1 : 0;
        for (uint32_t child : children)
          if (state[child] == DONE) placed = std::min(placed + m_placed[child], kMaxPlacedMeshes + 1);
        m_placed[id] = placed;
        state[id] = DONE;
        stack.pop_back();
      }
    }
  }

  // The meshes the build places in all, counted through shared components
  // without walking each place.
  void check_placed_meshes() {
    uint64_t placed = 0;
    for (const auto& [item, id] : m_build_items)
      if (id != kInOtherPart) placed = std::min(placed + m_placed[id], kMaxPlacedMeshes + 1);
    if (placed > kMaxPlacedMeshes)
      refuse("The build places more than " + std::to_string(kMaxPlacedMeshes) +
             " meshes in all through components used again and again.");
  }

  // What the build reaches through components: an object of type "other"
  // is no part to build there either. The other types read as solid parts;
  // the save writes them as such.
  void check_built_types() {
    std::set<uint32_t> reached;
    std::vector<std::pair<uint32_t, uint32_t>> open;  // object, the build item reaching it
    for (const auto& [item, id] : m_build_items)
      if (id != kInOtherPart && reached.insert(id).second) open.emplace_back(id, uint32_t(item));
    while (!open.empty()) {
      const auto [id, item] = open.back();
      open.pop_back();
      const RESOURCE_INFO& object = m_resources.at(id);
      if (object.object_type == "other")
        refuse("Build item " + std::to_string(item) + " holds object " + std::to_string(id) +
               " of type \"other\" in its components, which is no part to build.");
      if (object.object_type != "model")
        warnings.push_back("Object " + std::to_string(id) + " has the type " + quoted(object.object_type) +
                           ", which is not kept: it was read as a solid part, and a save writes it as one.");
      for (uint32_t child : object.children) {
        const auto c = m_resources.find(child);
        if (c != m_resources.end() && c->second.kind == RESOURCE::OBJECT && reached.insert(child).second)
          open.emplace_back(child, item);
      }
    }
  }

  // Prefixes bound on the model element, and the extensions it requires.
  void namespace_declared(const char* prefix, const char* uri) override {
    if (m_open.empty()) m_prefixes[prefix ? prefix : ""] = uri;
  }
  void required_extensions(const char* list) {
    if (!list) return;
    for (const char* p = list; *p;) {
      while (*p == ' ') ++p;
      const char* end = p;
      while (*end && *end != ' ') ++end;
      if (end == p) break;
      const std::string prefix(p, end);
      const auto bound = m_prefixes.find(prefix);
      if (bound != m_prefixes.end()) {  // an unbound one lib3mf refuses
        // 3MF's core standard has a consumer refuse a package that requires
        // an extension it does not know; lib3mf would say so without naming it.
        static const std::set<std::string> kKnown = {kCore, kMaterial, kProduction, kSlice, kBeamLattice};
        if (!kKnown.count(bound->second))
          refuse("The 3D model requires the extension " + bound->second + " (prefix " + quoted(prefix) +
                 "), which is not read; a package that requires an unknown extension cannot be read right.");
        m_required.insert(bound->second);
      }
      p = end;
    }
  }

  // Names an element lib3mf does not read (and skips what it holds) or an
  // attribute it does not read, once each.
  void note_unread(ELEMENT element, const char* name, ATTRIBUTES a) {
    const READ_WORDS& words = words_of(element);
    if (!words.read) {
      auto [space, local] = split_name(name);
      skip_unread(space, "element " + local, space.empty() ? local : space + " " + local);
      return;
    }
    for (ATTRIBUTES at = a; *at; at += 2) {
      const char* attribute_name = at[0];
      if (std::strchr(attribute_name, ' ')) {
        if (qualified_attribute_read(attribute_name)) continue;
        auto [space, local] = split_name(attribute_name);
        note(space, "attribute " + local + " on " + split_name(name).second, std::string(name) + " @" + attribute_name);
        continue;
      }
      bool read = false;
      for (const char* const* w = words.attributes; *w && !read; ++w)
        read = (*w)[0] == attribute_name[0] && std::strcmp(*w, attribute_name) == 0;
      if (!read) {
        const auto [space, local] = split_name(name);
        note(space, "attribute " + std::string(attribute_name) + " on " + local,
             std::string(name) + " @" + attribute_name);
      }
    }
  }
  // An element lib3mf skips with all it holds.
  void skip_unread(const std::string& space, const std::string& what, const std::string& key) {
    m_unread_depth = m_open.size();
    note(space, what, key);
  }
  void note(const std::string& space, const std::string& what, const std::string& key) {
    if (!m_unread_keys.insert(key).second) return;
    m_unread.push_back({space, what});
  }

  // The unread names: refused in an extension the package requires, else
  // ignored with a warning. The core namespace is no extension: what lib3mf
  // does not read of it (a slicer's attribute, a later version's element)
  // is ignored too.
  void judge_unread() {
    for (const auto& [space, what] : m_unread) {
      const std::string in = space.empty() ? std::string(" (no namespace)")
                             : space == kCore ? std::string() : " of " + space;
      if (space != kCore && m_required.count(space))
        refuse("The 3D model requires the extension " + space + ", and its " + what + " is not read.");
      warnings.push_back("The 3D model's " + what + in + " is not read; it was ignored.");
      (what.compare(0, 8, "element ") == 0 ? unread_elements : unread_attributes) = true;
    }
  }

  bool m_root;
  std::vector<ELEMENT> m_open;
  std::map<std::string, std::string> m_prefixes;
  std::set<std::string> m_required;
  std::size_t m_unread_depth = 0;  // the depth of the unread element being skipped, or 0
  std::vector<std::pair<std::string, std::string>> m_unread;  // namespace, what
  std::unordered_set<std::string> m_unread_keys;
  bool m_resources_seen = false;
  bool m_build_seen = false;
  std::unordered_set<std::string> m_metadata;
  std::map<uint32_t, RESOURCE_INFO> m_resources;
  std::unordered_map<uint32_t, uint64_t> m_placed;  // meshes each object places (past the most: one more)
  uint32_t m_object = 0;  // the object being read
  uint32_t m_group = 0;   // the resource being read
  uint32_t m_object_pid = 0;
  bool m_object_has_pid = false;
  uint32_t m_object_pindex = 0;
  bool m_triangles_own_properties = false;  // a triangle of the object has a property the object has not
  std::unordered_set<uint32_t> m_triangle_pids;
  std::multimap<std::string, uint32_t> m_property_references;
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> m_indexed_references;
  std::vector<std::pair<std::size_t, uint32_t>> m_build_items;  // number from 1, object id
  // The mended part, as edits in the order of their bytes.
  std::vector<PART_EDIT> m_edits;
  std::string m_mended_text;
  uint32_t m_triangle_number = 0;     // of the object's next triangle
  uint32_t m_left_out_in_object = 0;
  bool m_leave_out = false;            // the triangle just read
  std::size_t m_left_out_depth = 0;    // the depth of the triangle being left out, or 0
};

// PrusaSlicer's Metadata/Slic3r_PE_model.config: per object, its volumes by
// triangle range, each a model part unless its metadata says otherwise (an
// old "modifier" flag, or "volume_type", the later one deciding, as
// PrusaSlicer reads them).
class SLICER_CONFIG_READER : public XML_READER {
public:
  std::vector<MF_SLICER_VOLUME> left_out;

protected:
  void start(const char* name, ATTRIBUTES a) override {
    ++m_depth;
    if (m_depth == 2 && std::strcmp(name, "object") == 0) {
      m_object = 0;
      m_volumes_ok = whole_number(attribute(a, "id"), m_object);
      m_model_parts = 0;
      m_others.clear();
    } else if (m_depth == 3 && std::strcmp(name, "volume") == 0) {
      m_in_volume = true;
      m_volume = {};
      m_volume.object = m_object;
      m_volume.type = "ModelPart";
      if (!whole_number(attribute(a, "firstid"), m_volume.first) || !whole_number(attribute(a, "lastid"), m_volume.last) ||
          m_volume.last < m_volume.first)
        m_volumes_ok = false;
    } else if (m_depth == 4 && m_in_volume && std::strcmp(name, "metadata") == 0) {
      const char* type = attribute(a, "type");
      const char* key = attribute(a, "key");
      const char* value = attribute(a, "value");
      if (!type || std::strcmp(type, "volume") != 0 || !key || !value) return;
      if (std::strcmp(key, "modifier") == 0 && std::strcmp(value, "1") == 0) m_volume.type = "ParameterModifier";
      if (std::strcmp(key, "volume_type") == 0) m_volume.type = value;
      if (std::strcmp(key, "name") == 0) m_volume.name = value;
    }
  }
  void end() override {
    if (m_depth == 3 && m_in_volume) {
      m_in_volume = false;
      m_volume.written_first = m_volume.first;
      m_volume.written_last = m_volume.last;
      if (m_volume.type == "ModelPart") ++m_model_parts;
      else m_others.push_back(m_volume);
    } else if (m_depth == 2 && m_volumes_ok && m_model_parts > 0) {
      left_out.insert(left_out.end(), m_others.begin(), m_others.end());
    }
    --m_depth;
  }

private:
  int m_depth = 0;
  uint32_t m_object = 0;
  bool m_volumes_ok = false;
  bool m_in_volume = false;
  int m_model_parts = 0;
  MF_SLICER_VOLUME m_volume;
  std::vector<MF_SLICER_VOLUME> m_others;
};

// A part named ".rels" in a "_rels" folder (lower case); elsewhere such a
// name is a part like any other.
bool is_relationships_part(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos || name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0) return false;
  return name.compare(0, slash, "_rels") == 0 || (slash >= 6 && name.compare(slash - 6, 6, "/_rels") == 0);
}

// "3d/_rels/3dmodel.model.rels" relates "3d/3dmodel.model"; a name without a
// "_rels/" folder relates no part.
std::string relating_part(const std::string& rels_part) {
  const std::size_t at = rels_part.rfind("_rels/");
  if (at == std::string::npos) return std::string();
  return rels_part.substr(0, at) + rels_part.substr(at + 6, rels_part.size() - at - 6 - 5);
}

// The model parts the root model relates, as the production extension lays
// out a package (the multi-file slicers put each object's mesh in a part of
// its own): lib3mf reads them as it reads the root, so each is held to the
// root's rules, and each reference into one must find its object there.
// lib3mf alone would read a coordinate "3,5" in such a part as 3, and
// refuses a reference it cannot follow without naming it.
// Each one lib3mf would refuse is mended into repaired_parts.
void check_other_model_parts(const std::string& archive, const ZIP_ENTRY& root,
                             const std::vector<const ZIP_ENTRY*>& related,
                             const std::vector<PART_REFERENCE>& references, MF_PACKAGE_CHECK& result,
                             std::map<std::string, std::string>& repaired_parts) {
  std::map<std::string, std::unique_ptr<MODEL_READER>> readers;  // by the part's name
  for (const ZIP_ENTRY* e : related) {
    if (e == &root || readers.count(e->name)) continue;
    auto reader = std::make_unique<MODEL_READER>(false);
    reader->set_part(e->name);
    try {
      read_zip_entry(archive, *e, [&](const char* bytes, std::size_t n) { reader->feed(bytes, n, false); });
      reader->feed("", 0, true);
      reader->finish();
    } catch (const MF_PACKAGE_REFUSED& refused) {
      refuse("In the 3D model part /" + e->name + ": " + refused.what());
    } catch (const std::runtime_error& error) {
      refuse("The 3D model part /" + e->name + " is damaged: " + error.what() + ".");
    }
    for (std::string& text : reader->warnings)  // each part says the same of the same writer's data
      if (std::find(result.warnings.begin(), result.warnings.end(), text) == result.warnings.end())
        result.warnings.push_back(std::move(text));
    result.unread_elements = result.unread_elements || reader->unread_elements;
    result.unread_attributes = result.unread_attributes || reader->unread_attributes;
    if (reader->longest_piece().bytes > result.longest_piece.bytes) result.longest_piece = reader->longest_piece();
    if (reader->needs_mending()) repaired_parts[e->name] = reader->mended(archive, *e);
    result.repaired_warnings.insert(result.repaired_warnings.end(), reader->left_out_warnings.begin(),
                                    reader->left_out_warnings.end());
    readers.emplace(e->name, std::move(reader));
  }
  for (const PART_REFERENCE& r : references) {
    const std::string path = percent_decoded(r.path);
    const std::string named = r.where + " names object " + std::to_string(r.object) + " of the model part " +
                              quoted(r.path);
    const MODEL_READER* part = nullptr;
    for (const auto& [name, reader] : readers) {
      if (path == "/" + name) part = reader.get();
      else if (target_part("", path) == lower(name))
        refuse(named + ", which the package holds as /" + name + "; lib3mf finds a part by its exact name.");
    }
    if (!part)
      refuse(named + ", which is no 3D model part that " + root.name + "'s relationships name.");
    const RESOURCE_INFO* object = part->object(r.object);
    if (!object) refuse(named + ", which that part does not define.");
    if (r.item && object->object_type == "other")
      refuse(named + ", of type \"other\", which is no part to build.");
  }
}

// The volumes numbered as in the mesh without the triangles left out of
// their objects; a volume of none but those has nothing left to leave out.
std::vector<MF_SLICER_VOLUME> renumbered(const std::vector<MF_SLICER_VOLUME>& volumes,
                                         const std::map<uint32_t, std::vector<uint32_t>>& left_out) {
  std::vector<MF_SLICER_VOLUME> out;
  for (MF_SLICER_VOLUME v : volumes) {
    const auto lost = left_out.find(v.object);
    if (lost != left_out.end()) {
      const std::vector<uint32_t>& numbers = lost->second;
      const auto before = uint32_t(std::lower_bound(numbers.begin(), numbers.end(), v.first) - numbers.begin());
      const auto to_last = uint32_t(std::upper_bound(numbers.begin(), numbers.end(), v.last) - numbers.begin());
      const uint64_t kept = uint64_t(v.last) - v.first + 1 - (to_last - before);
      if (kept == 0) continue;
      v.first -= before;
      v.last = uint32_t(v.first + kept - 1);
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

MF_PACKAGE_CHECK check_3mf_package(const std::string& archive) {
  const std::vector<ZIP_ENTRY> entries = read_zip_entries(archive);
  std::unordered_map<std::string, const ZIP_ENTRY*> parts;
  for (const ZIP_ENTRY& e : entries) parts.emplace(lower(e.name), &e);

  MF_PACKAGE_CHECK result;
  std::map<std::string, std::string> repaired_parts;  // by the entry's name
  const ZIP_ENTRY* model = nullptr;
  // The model parts each part relates (by its own relationships part), by
  // the relating part's name in lower case.
  std::map<std::string, std::vector<const ZIP_ENTRY*>> related_models;
  for (const ZIP_ENTRY& e : entries) {
    const std::string name = lower(e.name);
    if (!is_relationships_part(name)) continue;
    RELATIONSHIPS_READER reader;
    reader.set_part(e.name);
    std::string text;
    try {
      text = zip_entry_text(archive, e, kRelationshipsLimit);
    } catch (const std::runtime_error& error) {
      refuse("The relationships part " + e.name + " is damaged: " + error.what() + ".");
    }
    reader.feed(text.data(), text.size(), true);
    const bool package_root = name == "_rels/.rels";
    const std::string folder = source_folder(e.name);
    std::vector<RELATIONSHIP> kept;
    int models = 0, tickets = 0;
    for (RELATIONSHIP& r : reader.relationships) {
      r.part = target_part(folder, r.target);
      const bool is_model = r.type == kModelRelationship;
      const bool external = r.target_mode == "External";
      if (package_root && is_model) {
        ++models;
        if (external) refuse("The package's 3D model part lies outside the package (" + r.target + ").");
        if (!parts.count(r.part)) refuse("The package's 3D model part " + r.target + " is missing.");
        model = parts.at(r.part);
      }
      if (package_root && r.type == kPrintTicketRelationship) ++tickets;
      if (!external && !parts.count(r.part)) {
        if (is_model) refuse("The 3D model part " + r.target + " named by " + e.name + " is missing.");
        result.dangling.push_back(r.target);
        continue;
      }
      if (is_model && !package_root && !external) related_models[relating_part(name)].push_back(parts.at(r.part));
      kept.push_back(r);
    }
    if (package_root && models == 0) refuse("The package names no 3D model part.");
    if (package_root && models > 1)
      refuse("The package names " + std::to_string(models) + " 3D model parts; a 3MF package has one.");
    if (tickets > 1) result.warnings.push_back("The package names more than one print ticket; print tickets are not imported.");
    if (kept.size() != reader.relationships.size()) repaired_parts[e.name] = relationships_xml(kept);
  }
  if (!model) refuse("The package has no relationships part naming its 3D model.");

  MODEL_READER reader;
  reader.set_part(model->name);
  try {
    read_zip_entry(archive, *model, [&](const char* bytes, std::size_t n) { reader.feed(bytes, n, false); });
  } catch (const MF_PACKAGE_REFUSED&) {
    throw;
  } catch (const std::runtime_error& error) {
    refuse("The 3D model part " + model->name + " is damaged: " + error.what() + ".");
  }
  reader.feed("", 0, true);
  reader.finish();
  result.warnings.insert(result.warnings.end(), reader.warnings.begin(), reader.warnings.end());
  result.unread_elements = reader.unread_elements;
  result.unread_attributes = reader.unread_attributes;
  result.build_items = reader.build_item_count();
  result.longest_piece = reader.longest_piece();
  if (reader.needs_mending()) repaired_parts[model->name] = reader.mended(archive, *model);
  result.repaired_warnings = reader.left_out_warnings;
  check_other_model_parts(archive, *model, related_models[lower(model->name)], reader.part_references, result,
                          repaired_parts);
  if (const auto config = parts.find("metadata/slic3r_pe_model.config"); config != parts.end()) {
    SLICER_CONFIG_READER slicer;
    slicer.set_part(config->second->name);
    try {
      const std::string text = zip_entry_text(archive, *config->second, kRelationshipsLimit);
      slicer.feed(text.data(), text.size(), true);
      result.slicer_volumes = std::move(slicer.left_out);
    } catch (const std::runtime_error& error) {  // a refusal of its XML too
      result.warnings.push_back("PrusaSlicer's configuration " + config->second->name + " cannot be read (" +
                                error.what() + "); its objects were imported whole.");
    }
  }
  result.repaired_slicer_volumes = renumbered(result.slicer_volumes, reader.left_out);
  if (!repaired_parts.empty()) {
    try {
      result.repaired = replace_zip_entries(archive, repaired_parts);
    } catch (const std::runtime_error&) {  // a copy past what a zip without ZIP64 holds: lib3mf's refusal stands
    }
  }
  return result;
}
