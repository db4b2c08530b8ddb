// lib3mf_adapter.cpp: the adapter over lib3mf 1.8.1's flat C interface. The
// only file of the module that includes lib3mf.
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include "host/kernel/services/break_status.h"
#include "support/huge_pages.h"
#include "host/kernel/services/progress.h"
#include "support/utf8.h"
#include "support/quiet_threads.h"
#include "support/thread_heap.h"
#include "support/temp_files.h"
#include "zorvex/data_exchange/src/zip_records.h"

#include "Common/Mesh/NMR_MeshTypes.h"
#include "Common/NMR_ErrorConst.h"
#include "Model/COM/NMR_DLLInterfaces.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Each LIB3MF_ code must equal its NMR_ counterpart, so a code read from lib3mf can be reported,
// compared or thrown as it is, with no table between them.
static_assert(LIB3MF_ERROR_INVALID_PARAM == NMR_ERROR_INVALIDPARAM);
static_assert(LIB3MF_ERROR_INVALID_INDEX == NMR_ERROR_INVALIDINDEX);
static_assert(LIB3MF_ERROR_NO_RESOURCES == NMR_ERROR_NORESOURCES);
static_assert(LIB3MF_ERROR_NO_BUILD == NMR_ERROR_NOBUILD);
static_assert(LIB3MF_ERROR_NO_MODEL_NODE == NMR_ERROR_NOMODELNODE);
static_assert(LIB3MF_WARNING_INVALIDMODELUNIT == NMR_ERROR_INVALIDMODELUNIT);
static_assert(LIB3MF_WARNING_DUPLICATEOBJECTTYPE == NMR_ERROR_DUPLICATEOBJECTTYPE);
static_assert(LIB3MF_WARNING_TOOMANYVALUESINCOLORSTRING == NMR_ERROR_TOOMANYVALUESINCOLORSTRING);
static_assert(LIB3MF_WARNING_INVALIDVALUEINCOLORSTRING == NMR_ERROR_INVALIDVALUEINCOLORSTRING);
static_assert(LIB3MF_WARNING_DUPLICATECOLORVALUE == NMR_ERROR_DUPLICATECOLORVALUE);
static_assert(LIB3MF_WARNING_INVALIDMODELOBJECTTYPE == NMR_ERROR_INVALIDMODELOBJECTTYPE);
static_assert(LIB3MF_WARNING_DUPLICATERESOURCEID == NMR_ERROR_DUPLICATERESOURCEID);
static_assert(LIB3MF_WARNING_INVALIDBASEMATERIAL == NMR_ERROR_INVALIDBASEMATERIAL);
static_assert(LIB3MF_WARNING_ILLFORMATUUID == NMR_ERROR_ILLFORMATUUID);
static_assert(LIB3MF_WARNING_NAMESPACE_INVALID_ELEMENT == NMR_ERROR_NAMESPACE_INVALID_ELEMENT);
static_assert(LIB3MF_WARNING_NAMESPACE_INVALID_ATTRIBUTE == NMR_ERROR_NAMESPACE_INVALID_ATTRIBUTE);
static_assert(LIB3MF_WARNING_REQUIREDEXTENSIONNOTSUPPORTED == NMR_ERROR_REQUIREDEXTENSIONNOTSUPPORTED);
static_assert(LIB3MF_WARNING_INVALIDREQUIREDEXTENSIONPREFIX == NMR_ERROR_INVALIDREQUIREDEXTENSIONPREFIX);
static_assert(LIB3MF_WARNING_MISSINGDEFAULTPID == NMR_ERROR_MISSINGDEFAULTPID);
static_assert(LIB3MF_WARNING_DUPLICATEMETADATA == NMR_ERROR_DUPLICATEMETADATA);
static_assert(LIB3MF_WARNING_INVALIDMETADATACOUNT == NMR_ERROR_INVALIDMETADATACOUNT);
static_assert(LIB3MF_WARNING_INVALIDMETADATA == NMR_ERROR_INVALIDMETADATA);
static_assert(LIB3MF_WARNING_UNKNOWNMETADATA == NMR_ERROR_UNKNOWNMETADATA);
static_assert(LIB3MF_WARNING_METADATA_COULDNOTGETNAMESPACE == NMR_ERROR_METADATA_COULDNOTGETNAMESPACE);
static_assert(LIB3MF_WARNING_DUPLICATEUUID == NMR_ERROR_DUPLICATEUUID);
static_assert(LIB3MF_WARNING_ZIPCONTAINSINCONSISTENCIES == NMR_ERROR_ZIPCONTAINSINCONSISTENCIES);
static_assert(LIB3MF_WARNING_UUID_NOT_UNIQUE == NMR_ERROR_UUID_NOT_UNIQUE);
static_assert(LIB3MF_WARNING_MISSINGUUID == NMR_ERROR_MISSINGUUID);
static_assert(LIB3MF_WARNING_OPCCOULDNOTGETTHUMBNAILSTREAM == NMR_ERROR_OPCCOULDNOTGETTHUMBNAILSTREAM);
static_assert(LIB3MF_WARNING_DUPLICATEOBJECTTHUMBNAIL == NMR_ERROR_DUPLICATEOBJECTTHUMBNAIL);
static_assert(LIB3MF_WARNING_DUPLICATETHUMBNAIL == NMR_ERROR_DUPLICATETHUMBNAIL);
static_assert(LIB3MF_WARNING_MISSINGMODELTEXTUREID == NMR_ERROR_MISSINGMODELTEXTUREID);
static_assert(LIB3MF_WARNING_INVALIDMODELTEXTURECOORDINATES == NMR_ERROR_INVALIDMODELTEXTURECOORDINATES);
static_assert(LIB3MF_WARNING_MODELTEXTURECOORDINATEMISSING == NMR_ERROR_MODELTEXTURECOORDINATEMISSING);
static_assert(LIB3MF_WARNING_MODELTEXTURENOTFOUND == NMR_ERROR_MODELTEXTURENOTFOUND);
static_assert(LIB3MF_WARNING_INVALIDTEXTURE == NMR_ERROR_INVALIDTEXTURE);
static_assert(LIB3MF_WARNING_OPCCOULDNOTGETTEXTUREURI == NMR_ERROR_OPCCOULDNOTGETTEXTUREURI);
static_assert(LIB3MF_WARNING_OPCCOULDNOTGETTEXTURESTREAM == NMR_ERROR_OPCCOULDNOTGETTEXTURESTREAM);
static_assert(LIB3MF_WARNING_NOTEXTURESTREAM == NMR_ERROR_NOTEXTURESTREAM);
static_assert(LIB3MF_WARNING_INVALIDTEXTUREREFERENCE == NMR_ERROR_INVALIDTEXTUREREFERENCE);
static_assert(LIB3MF_WARNING_INVALIDTEXTUREID == NMR_ERROR_INVALIDTEXTUREID);
static_assert(LIB3MF_WARNING_INVALIDTEXTURETYPE == NMR_ERROR_INVALIDTEXTURETYPE);
static_assert(LIB3MF_WARNING_INVALIDTILESTYLE == NMR_ERROR_INVALIDTILESTYLE);
static_assert(LIB3MF_WARNING_INVALIDFILTER == NMR_ERROR_INVALIDFILTER);
static_assert(LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFURI == NMR_ERROR_OPCCOULDNOTGETSLICEREFURI);
static_assert(LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFSTREAM == NMR_ERROR_OPCCOULDNOTGETSLICEREFSTREAM);
static_assert(LIB3MF_WARNING_DUPLICATE_SLICESTACKID == NMR_ERROR_DUPLICATE_SLICESTACKID);
static_assert(LIB3MF_WARNING_SLICESTACKRESOURCE_NOT_FOUND == NMR_ERROR_SLICESTACKRESOURCE_NOT_FOUND);
static_assert(LIB3MF_WARNING_SLICESTACK_SLICESANDSLICEREF == NMR_ERROR_SLICESTACK_SLICESANDSLICEREF);
static_assert(LIB3MF_WARNING_SLICEREFSTOODEEP == NMR_ERROR_SLICEREFSTOODEEP);
static_assert(LIB3MF_WARNING_SLICES_Z_NOTINCREASING == NMR_ERROR_SLICES_Z_NOTINCREASING);
static_assert(LIB3MF_WARNING_SLICEPOLYGONNOTCLOSED == NMR_ERROR_SLICEPOLYGONNOTCLOSED);
static_assert(LIB3MF_WARNING_CLOSED_SLICE_POLYGON_IS_LINE == NMR_ERROR_CLOSED_SLICE_POLYGON_IS_LINE);
static_assert(LIB3MF_WARNING_SLICE_INVALIDATTRIBUTE == NMR_ERROR_SLICE_INVALIDATTRIBUTE);
static_assert(LIB3MF_WARNING_SLICETRANSFORMATIONPLANAR == NMR_ERROR_SLICETRANSFORMATIONPLANAR);
static_assert(LIB3MF_WARNING_INVALID_SLICESEGMENT_VERTEXINDEX == NMR_ERROR_INVALID_SLICESEGMENT_VERTEXINDEX);
static_assert(LIB3MF_WARNING_INVALID_SLICEPATH == NMR_ERROR_INVALID_SLICEPATH);
static_assert(LIB3MF_WARNING_DUPLICATE_MESHRESOLUTION == NMR_ERROR_DUPLICATE_MESHRESOLUTION);
static_assert(LIB3MF_WARNING_INVALID_MESHRESOLUTION == NMR_ERROR_INVALID_MESHRESOLUTION);
static_assert(LIB3MF_WARNING_SLICE_ONEVERTEX == NMR_ERROR_SLICE_ONEVERTEX);
static_assert(LIB3MF_WARNING_SLICE_ONEPOINT == NMR_ERROR_SLICE_ONEPOINT);
static_assert(LIB3MF_WARNING_BEAMLATTICECLIPPINGRESOURCENOTDEFINED == NMR_ERROR_BEAMLATTICECLIPPINGRESOURCENOTDEFINED);
static_assert(LIB3MF_WARNING_BEAMLATTICEINVALIDATTRIBUTE == NMR_ERROR_BEAMLATTICEINVALIDATTRIBUTE);
static_assert(LIB3MF_WARNING_BEAMLATTICENODESTOOCLOSE == NMR_ERROR_BEAMLATTICENODESTOOCLOSE);
static_assert(LIB3MF_WARNING_BEAMLATTICE_INVALID_REPRESENTATIONRESOURCE == NMR_ERROR_BEAMLATTICE_INVALID_REPRESENTATIONRESOURCE);
static_assert(LIB3MF_WARNING_BEAMLATTICE_INVALID_OBJECTTYPE == NMR_ERROR_BEAMLATTICE_INVALID_OBJECTTYPE);
static_assert(LIB3MF_WARNING_BUILDITEMOBJECT_MUSTNOTBE_OTHER == NMR_ERROR_BUILDITEMOBJECT_MUSTNOTBE_OTHER);
static_assert(LIB3MF_WARNING_INVALIDDEFAULTPID == NMR_ERROR_INVALIDDEFAULTPID);
static_assert(LIB3MF_WARNING_DEFAULTPID_ON_COMPONENTSOBJECT == NMR_ERROR_DEFAULTPID_ON_COMPONENTSOBJECT);
static_assert(LIB3MF_WARNING_DUPLICATEPID == NMR_ERROR_DUPLICATEPID);
static_assert(LIB3MF_WARNING_DUPLICATEPINDEX == NMR_ERROR_DUPLICATEPINDEX);
// GetVertices, GetTriangleIndices and SetGeometry pass these value types to lib3mf by
// reinterpreting their memory, which holds only while their sizes match lib3mf's records; the
// build stops if they differ.
static_assert(sizeof(sTransform) == sizeof(NMR::MODELTRANSFORM));
static_assert(sizeof(sColor) == sizeof(NMR::MODELMESHCOLOR_SRGB));
static_assert(sizeof(sPosition) == sizeof(NMR::MODELMESHVERTEX));
static_assert(sizeof(sTriangle) == sizeof(NMR::MODELMESHTRIANGLE));

namespace {

// Handles travel as void*; lib3mf's functions take PLib3MFBase*.
NMR::PLib3MFBase* base(void* handle) { return static_cast<NMR::PLib3MFBase*>(handle); }
// Reaches the lib3mf handle held by a wrapper, so each wrapper method can pass base(*this) both to
// its call and to check for the error text.
NMR::PLib3MFBase* base(const LIB3MF_HANDLE& owner) { return base(owner.handle()); }

// Ties a handle's reference to a shared_ptr: the last copy to go calls lib3mf_release, and a null
// handle is never released. Handles are wrapped right after the call that made them, so a later
// throw still releases them.
std::shared_ptr<void> own(NMR::PLib3MFBase* handle) {
  return std::shared_ptr<void>(handle, [](void* h) {
    if (h) NMR::lib3mf_release(base(h));
  });
}

// Throws the library's error for a failed call made on handle.
void check(LIB3MFRESULT result, NMR::PLib3MFBase* handle) {
  if (result == LIB3MF_OK) return;
  // The handle's last error is preferred because it carries lib3mf's message; a zero code, a
  // failed query or a null handle (lib3mf_createmodel failing before it gave a model) falls back
  // to the bare result.
  DWORD code = 0;
  LPCSTR message = nullptr;
  if (handle && NMR::lib3mf_getlasterror(handle, &code, &message) == LIB3MF_OK && code != 0)
    throw ELib3MFException(code, message ? message : "");
  throw ELib3MFException(uint32_t(result), "");
}

// lib3mf's two-call string getters: ask for the length, then for the text.
template <class GETTER>
std::string get_utf8(NMR::PLib3MFBase* handle, GETTER getter) {
  // The first call passes no buffer and learns the length in needed; zero means the text is empty
  // and the second call is skipped.
  ULONG needed = 0;
  check(getter(nullptr, 0, &needed), handle);
  if (needed == 0) return {};
  // One byte more than needed leaves room for a terminator whether or not lib3mf counts it, and
  // the zero fill keeps the text terminated if the second call writes less.
  std::string text(std::size_t(needed) + 1, '\0');
  check(getter(text.data(), ULONG(text.size()), &needed), handle);
  // Cuts at the first NUL so a counted terminator leaves no stray zero byte: needed 6 for "Lid A"
  // gives a buffer of 7 and a result of 5 bytes.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

// lib3mf 1.8.1 hands back a metadata element's text as the file spells it:
// XML's five named references and character references are read here, as
// any XML reader reads them ("Nuts &amp; Bolts" is "Nuts & Bolts"). What is
// no reference stays as it is.
std::string xml_text_read(const std::string& raw) {
  // Text with no ampersand holds no reference and is returned as it is, skipping the scan.
  if (raw.find('&') == std::string::npos) return raw;
  // Each name includes its semicolon and is matched against the text after the ampersand, so
  // "&amp" without one is not taken.
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  out.reserve(raw.size());
  for (std::size_t k = 0; k < raw.size();) {
    // rest is everything after position k; it matters only when raw[k] is an ampersand, where it
    // starts just past it.
    const std::string_view rest = std::string_view(raw).substr(k + 1);
    if (raw[k] != '&') {
      out += raw[k++];
      continue;
    }
    bool taken = false;
    // Named references are tried first; on a match k moves past the ampersand and the name, 5
    // bytes for "&amp;".
    for (const auto& [name, c] : kNamed)
      if (rest.starts_with(name)) {
        out += c;
        k += 1 + name.size();
        taken = true;
        break;
      }
    // A character reference is decimal after "&#" or hexadecimal after "&#x"; from is where its
    // digits start within rest, end the first semicolon after the ampersand.
    if (!taken && rest.starts_with('#')) {
      const bool hex = rest.size() > 1 && rest[1] == 'x';
      const std::size_t from = hex ? 2 : 1, end = rest.find(';');
      uint32_t code = 0;
      const char* first = rest.data() + from;
      // With no semicolon last equals first, so from_chars sees no digits and the reference stays
      // as text.
      const char* last = end == std::string_view::npos ? first : rest.data() + end;
      const auto [ptr, ec] = std::from_chars(first, last, code, hex ? 16 : 10);
      // Only Unicode scalar values are decoded: zero, anything past U+10FFFF and the surrogates
      // U+D800 to U+DFFF stay as written.
      const bool scalar = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      // Every byte up to the semicolon must be a digit: "&#65;" gives 'A', while "&#;", "&#6x;" or
      // a number too big for uint32_t is kept literally.
      if (end != std::string_view::npos && last > first && ec == std::errc() && ptr == last && scalar) {
        std::string bytes;
        hx_wide_to_utf8(std::wstring(1, wchar_t(code)), bytes);
        out += bytes;
        // Skips the ampersand, the text up to the semicolon and the semicolon: for "&#x41;" end is
        // 4 within rest, so k advances 6.
        k += 1 + end + 1;
        taken = true;
      }
    }
    // An ampersand that starts no valid reference is copied alone and the scan resumes at the next
    // byte.
    if (!taken) out += raw[k++];
  }
  return out;
}

// lib3mf writes a name or metadata text as it is given, escaping only what
// XML escapes; a character XML 1.0 cannot hold (a control character other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) would leave a file
// no reader parses. Such a character becomes U+FFFD; a NUL would also end
// the text early. lib3mf writes a text of 2,048 bytes or more as an empty
// one: a longer text is cut to the characters that fit.
std::string xml_text_written(const std::string& utf8) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // 2,047 bytes is the longest text kept, one under the length lib3mf would write as empty.
  constexpr std::size_t kLongest = 2047;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  std::string out;
  out.reserve(std::min(utf8.size(), kLongest));
  // Walks one UTF-8 character at a time: next skips the continuation bytes (10xxxxxx) after the
  // lead byte at k, so a cut never splits a character.
  for (std::size_t k = 0, next; k < utf8.size(); k = next) {
    next = k + 1;  // past the character at k
    while (next < utf8.size() && (byte(next) & 0xC0) == 0x80) ++next;
    std::string_view piece(utf8.data() + k, next - k);
    // Control characters are single bytes below 0x20; tab, line feed and carriage return are
    // allowed by XML 1.0 and pass, NUL and the rest are replaced.
    const bool control = byte(k) < 0x20 && byte(k) != '\t' && byte(k) != '\n' && byte(k) != '\r';
    // U+FFFE and U+FFFF are the sequences EF BF BE and EF BF BF; masking the last byte with 0xFE
    // matches both.
    const bool non_character = piece.size() == 3 && byte(k) == 0xEF && byte(k + 1) == 0xBF && (byte(k + 2) & 0xFE) == 0xBE;
    if (control || non_character) piece = kReplacement;
    // Stops at the first character that would pass 2,047 bytes, dropping it and all after; 2,046
    // bytes then a three-byte character leaves 2,046. A replaced one-byte control counts as three
    // bytes here.
    if (out.size() + piece.size() > kLongest) break;
    out += piece;
  }
  return out;
}

// Copies the 3 by 4 matrix field by field rather than by memory, so only the shape of m_fFields
// has to agree; from_lib3mf below is its inverse.
NMR::MODELTRANSFORM to_lib3mf(const sTransform& t) {
  NMR::MODELTRANSFORM out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m_fFields[r][c] = t.m_fFields[r][c];
  return out;
}

sTransform from_lib3mf(const NMR::MODELTRANSFORM& t) {
  sTransform out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m_fFields[r][c] = t.m_fFields[r][c];
  return out;
}

LIB3MF_PROPERTY_TYPE property_type(NMR::eModelPropertyType type) {
  switch (type) {
    case NMR::MODELPROPERTYTYPE_NONE: return LIB3MF_PROPERTY_NONE;
    case NMR::MODELPROPERTYTYPE_BASEMATERIALS: return LIB3MF_PROPERTY_BASE_MATERIALS;
    case NMR::MODELPROPERTYTYPE_COLOR: return LIB3MF_PROPERTY_COLOR;
    case NMR::MODELPROPERTYTYPE_TEXCOORD2D: return LIB3MF_PROPERTY_TEXCOORD2D;
    case NMR::MODELPROPERTYTYPE_COMPOSITE: return LIB3MF_PROPERTY_COMPOSITE;
  }
  // A type the switch does not list, including a value outside the enum, maps to
  // LIB3MF_PROPERTY_OTHER.
  return LIB3MF_PROPERTY_OTHER;
}

// Each call makes a new handler for the object; the returned owner releases it, so callers keep it
// for one query or change only.
std::shared_ptr<void> default_property_handler(const LIB3MF_OBJECT& object) {
  NMR::PLib3MFDefaultPropertyHandler* handler = nullptr;
  check(NMR::lib3mf_object_createdefaultpropertyhandler(base(object), &handler), base(object));
  return own(handler);
}

// lib3mf asks "go on?" with -1 and reports whole percents otherwise; false
// makes it stop with its own error.
bool progress_callback(int percent, NMR::ProgressIdentifier, void* user_data) {
  // user_data is the PROGRESS_DATA registered with the callback, which must outlive the read or
  // write that calls it.
  auto* data = static_cast<PROGRESS_DATA*>(user_data);
  // Either the host's break or the optional stop flag (null when none is given) makes lib3mf
  // abandon the operation.
  if (BREAK_STATUS::pending() || (data->stop && data->stop->load(std::memory_order_relaxed))) return false;
  data->report(percent);
  return true;
}

// lib3mf's export stream into memory: it writes in chunks and seeks back to
// complete the zip headers. Nothing here can fail short of memory, so lib3mf
// never meets a failing write (its deflate then throws from a destructor and
// ends the process). The callbacks answer 0 for success.
class PACKAGE_FILE;

// Holds the package as lib3mf writes it: bytes grows on demand and position is where the next
// write lands, which seek may move back inside what is written.
struct MEMORY_SINK {
  // A package of a large mesh is tens of MB, its size unknown until written.
  HX_MAPPED_BYTES bytes;
  uint64_t position = 0;
  PACKAGE_FILE* file = nullptr;  // copying the bytes into the package's file as they come

  // The C write callback; with a begun package file it routes through it, so the copying thread
  // learns of each write.
  static uint32_t write(const uint8_t* data, uint32_t n, void* user) noexcept;
  uint32_t put(const uint8_t* data, uint32_t n) noexcept {
    try {
      // Growing may fail for lack of memory; the exception becomes the nonzero answer lib3mf
      // treats as a failed write, since throwing out of noexcept would end the process.
      bytes.grow(std::size_t(position + n));
    } catch (...) {
      return 1;
    }
    std::memcpy(bytes.data() + position, data, n);
    position += n;
    return 0;
  }
  static uint32_t seek(uint64_t to, void* user) noexcept {
    auto* sink = static_cast<MEMORY_SINK*>(user);
    // Seeking past the bytes written so far is refused; seeking to exactly the end is allowed, so
    // the next write appends.
    if (to > sink->bytes.size()) return 1;
    sink->position = to;
    return 0;
  }
};

// The package's file begun beside its target while lib3mf writes: a thread
// copies what lib3mf has written so far into it, so that placing the package
// writes only the records made anew around the data (the page cache's copy
// of tens of MB off the saving thread's way). The first entry's data is
// copied where the classic records put it (its local header without lib3mf's
// extra field); placing checks each piece against what was copied and
// writes whatever lies elsewhere, so a guess that misses costs only time.
class PACKAGE_FILE {
public:
  // Throws what std::thread throws when the system has no thread to give.
  PACKAGE_FILE(MEMORY_SINK& sink, const std::string& target) : m_sink(sink), m_file(target, 0666) {
    // The copying thread starts before lib3mf writes anything and waits until bytes are published.
    hx_start_quietly(m_thread, 1, [this] { copy(); });
  }
  // Destroying a package file never placed abandons the copy: the thread returns without copying
  // more and is joined before the sink it reads can go away.
  ~PACKAGE_FILE() { stop(true); }
  PACKAGE_FILE(const PACKAGE_FILE&) = delete;
  PACKAGE_FILE& operator=(const PACKAGE_FILE&) = delete;

  const std::string& target() const { return m_file.path(); }

  // lib3mf's bytes into the sink. Appended bytes are copied into place
  // without the lock: the thread reads only bytes before those published.
  uint32_t write(const uint8_t* data, uint32_t n) noexcept {
    MEMORY_SINK& sink = m_sink;
    const uint64_t end = sink.position + n;
    uint32_t failed;
    // Example: with 3 MiB appended and capacity 8 MiB, a 64 KiB write at 3 MiB takes no lock; a
    // write after a seek back to offset 14, or one reaching past 8 MiB, does.
    if (sink.position >= m_appended && end <= sink.bytes.capacity()) {
      failed = sink.put(data, n);
    } else {
      // Growing moves the bytes; a write over published bytes may meet the
      // thread's copy.
      std::lock_guard<std::mutex> lock(m_mutex);
      // A write that starts before what was copied and ends after where copying began lands on
      // copied bytes, which the file would then hold stale. Before the data is found both bounds
      // are kNone and this cannot fire.
      if (sink.position < m_copied && end > m_from) m_spoilt = true;
      failed = sink.put(data, n);
    }
    // Only growth past m_appended is published, a whole kStep at a time, so the thread wakes about
    // once per MiB; the tail below a step waits for stop to publish it.
    if (failed == 0 && end > m_appended) {
      m_appended = end;
      if (end >= m_published.load(std::memory_order_relaxed) + kStep) publish(end);
    }
    return failed;
  }

  // The pieces into the file, skipping what the thread copied where they
  // go, then the file put in place as hx_write_file_atomically does; false
  // (nothing done) once placed.
  bool place(const std::vector<std::string_view>& pieces) {
    // A second place answers false, which makes PlaceFile write the whole file the ordinary way.
    if (m_placed) return false;
    m_placed = true;
    // Lets the thread copy everything appended before pieces are compared with m_copied; after the
    // join these fields are read without the lock.
    stop(false);
    const auto bytes = reinterpret_cast<std::uintptr_t>(m_sink.bytes.data());
    const uint64_t size = m_sink.bytes.size();
    uint64_t at = 0;
    for (std::string_view piece : pieces) {
      const uint64_t n = piece.size();
      const auto p = reinterpret_cast<std::uintptr_t>(piece.data());
      // A piece may skip bytes only when nothing copied was overwritten and it points into the
      // sink's own bytes; pieces held by the classic records lie elsewhere and are written whole.
      if (!m_spoilt && p >= bytes && p + n <= bytes + size) {
        const uint64_t from = uint64_t(p - bytes);
        // [lo, hi) is the part of this piece the thread already wrote to the file.
        const uint64_t lo = std::max(from, m_from), hi = std::min(from + n, m_copied);
        // The skip needs the piece to land where the thread wrote it, sink offset minus m_shift.
        // Example: a 20-byte name and 20-byte extra field put the data at sink offset 70; the
        // thread wrote it at 50, where the piece starts once the classic header drops the extra
        // field.
        if (lo < hi && from >= m_shift && from - m_shift == at) {
          // Writes the head of the piece before the copied range and the tail after it; the middle
          // is already in the file.
          m_file.write_at(at, piece.substr(0, lo - from));
          m_file.write_at(at + (hi - from), piece.substr(hi - from));
          at += n;
          continue;
        }
      }
      m_file.write_at(at, piece);
      at += n;
    }
    // Removes whatever the file holds past the last piece, such as bytes the thread copied beyond
    // the final package's length.
    m_file.truncate(at);
    m_file.commit();
    return true;
  }

private:
  static constexpr uint64_t kStep = uint64_t(1) << 20;  // bytes published at a time
  // Marks m_from and m_copied before the first entry's data is located, and for good when the
  // package does not start with a local header.
  static constexpr uint64_t kNone = ~uint64_t(0);

  // The release stores pair with the thread's acquire loads, so bytes written before publishing
  // are visible to its copy; bumping m_round wakes its wait even when m_published is unchanged.
  void publish(uint64_t end) {
    m_published.store(end, std::memory_order_release);
    m_round.fetch_add(1, std::memory_order_release);
    m_round.notify_one();
  }
  // abandon: the file is not wanted, the thread copies nothing more.
  void stop(bool abandon) {
    // Nothing to stop when no thread started or it was already joined, so place followed by the
    // destructor joins once.
    if (m_thread.empty() || !m_thread[0].joinable()) return;
    m_abandon.store(abandon, std::memory_order_relaxed);
    m_ending.store(true, std::memory_order_relaxed);
    // Republishing m_appended hands the thread the final tail and wakes it to see m_ending.
    publish(m_appended);
    m_thread[0].join();
  }

  // Where the first entry's data starts, once its local header is written;
  // none unless the package starts with one.
  void find_data(uint64_t published) {
    // A zip local file header is 30 bytes before its name and extra field; until that many are
    // published nothing is decided.
    if (published < 30) return;
    const auto* h = reinterpret_cast<const unsigned char*>(m_sink.bytes.data());
    m_found = true;
    // m_found is set before this test, so a package not starting with the "PK\3\4" signature is
    // examined once and never copied.
    if (h[0] != 'P' || h[1] != 'K' || h[2] != 3 || h[3] != 4) return;
    // The name and extra-field lengths are the little-endian 16-bit values at offsets 26 and 28 of
    // the header.
    const uint64_t name = h[26] | h[27] << 8, extra = h[28] | h[29] << 8;
    // Copying starts at the entry's data; data at sink offset x goes to file offset x - extra.
    m_from = m_copied = 30 + name + extra;
    m_shift = extra;
  }

  void copy() {
    for (;;) {
      // round is read before published, so a publish landing between the two changes m_round and
      // the wait below returns at once rather than missing it.
      const uint64_t round = m_round.load(std::memory_order_acquire);
      const uint64_t published = m_published.load(std::memory_order_acquire);
      const bool ending = m_ending.load(std::memory_order_relaxed);
      // An abandoning stop returns without copying; a plain stop goes on until everything
      // published is copied.
      if (ending && m_abandon.load(std::memory_order_relaxed)) return;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The header is examined under the lock because write may be growing, and so moving, the
        // bytes at the same time.
        if (!m_found) find_data(published);
        // Copies only once the data start is known, nothing copied was overwritten and bytes past
        // m_copied are published.
        if (m_found && m_from != kNone && !m_spoilt && published > m_copied) {
          // At most one kStep per pass before the lock is dropped, so a writer needing the lock
          // waits for at most one MiB of copying.
          const uint64_t to = std::min(published, m_copied + kStep);
          m_file.write_at(m_copied - m_shift, {m_sink.bytes.data() + m_copied, std::size_t(to - m_copied)});
          m_copied = to;
          continue;
        }
      }
      if (ending) return;
      // Sleeps until m_round differs from the value read at the top of the pass.
      m_round.wait(round, std::memory_order_acquire);
    }
  }

  MEMORY_SINK& m_sink;
  HX_ATOMIC_FILE m_file;
  std::mutex m_mutex;  // the sink's bytes while they move or are written over; what was copied
  uint64_t m_appended = 0;              // the writer's: bytes up to here written
  std::atomic<uint64_t> m_published{0};  // bytes the thread may copy
  std::atomic<uint64_t> m_round{0};      // changed with each publishing, waited on by the thread
  std::atomic<bool> m_ending{false}, m_abandon{false};
  // place runs once; later calls answer false.
  bool m_placed = false;
  // Set once 30 bytes were seen, whether or not they held a local header.
  bool m_found = false;
  uint64_t m_from = kNone, m_copied = kNone, m_shift = 0;  // sink bytes [m_from, m_copied) copied to offset - m_shift
  bool m_spoilt = false;  // copied bytes written over: placing writes every piece
  std::vector<std::thread> m_thread;  // one, started without signals
};

uint32_t MEMORY_SINK::write(const uint8_t* data, uint32_t n, void* user) noexcept {
  auto* sink = static_cast<MEMORY_SINK*>(user);
  return sink->file ? sink->file->write(data, n) : sink->put(data, n);
}

// Indexed by eModelUnit for the units up to MODELUNIT_METER: to_3mf_length multiplies by kTo3mf,
// from_3mf_length by kFrom3mf; index 1 is the unit both leave unchanged.
constexpr double kTo3mf[] = {1000.0, 1.0, 0.1, 0.0394, 0.0033, 0.001};
constexpr double kFrom3mf[] = {0.001, 1.0, 10.0, 25.4, 304.8, 1000.0};

// Thrown by the string conversions when text cannot be converted.
[[noreturn]] void bad_conversion() { throw std::range_error("bad conversion"); }

}  // namespace

// ---- values -------------------------------------------------------------------

ELib3MFException::ELib3MFException(uint32_t code, const std::string& message)
    : std::runtime_error("Lib3MF Error " + std::to_string(code) +
                         (message.empty() ? std::string() : ": " + message)),
      m_code(code), m_message(message) {}

// Names a content type by lib3mf's reader or writer class constant; a type not listed gives an
// empty name.
std::string lib3mf_content_type_name(LIB3MF_CONTENT_TYPE type) {
  switch (type) {
    case LIB3MF_CONTENT_STL: return MODELREADERCLASS_STL;
    case LIB3MF_CONTENT_3MF: return MODELREADERCLASS_3MF;
  }
  return {};
}

void PROGRESS_DATA::report(int percent) {
  // Without a PROGRESS nothing is counted; lib3mf's -1 question is no percent and is ignored here.
  if (!progress || percent < 0) return;
  if (percent > 100) percent = 100;
  // Only the increase is added, so the bar never goes back: at 40 reported, 55 adds 15 ticks and a
  // later 50 adds none.
  if (percent > ticks_reported) {
    progress->add_ticks(percent - ticks_reported);
    ticks_reported = percent;
  }
}

// ---- objects ------------------------------------------------------------------

uint32_t LIB3MF_OBJECT::GetResourceID() const {
  DWORD id = 0;
  check(NMR::lib3mf_resource_getresourceid(base(*this), &id), base(*this));
  return id;
}

std::string LIB3MF_OBJECT::GetName() const {
  // Uses the two-call getter, so a name of any length comes back whole; unlike metadata values,
  // names are not passed through xml_text_read.
  return get_utf8(base(*this), [this](LPSTR buffer, ULONG size, ULONG* needed) {
    return NMR::lib3mf_object_getnameutf8(base(*this), buffer, size, needed);
  });
}

void LIB3MF_OBJECT::SetName(const std::string& utf8_name) {
  // The name goes through xml_text_written first, so it may be stored shorter or with U+FFFD where
  // XML could not hold a character.
  check(NMR::lib3mf_object_setnameutf8(base(*this), xml_text_written(utf8_name).c_str()), base(*this));
}

LIB3MF_PROPERTY_TYPE LIB3MF_OBJECT::GetObjectLevelPropertyType() const {
  // A fresh handler is made for this one query and released on return.
  const std::shared_ptr<void> handler = default_property_handler(*this);
  NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
  check(NMR::lib3mf_defaultpropertyhandler_getpropertytype(base(handler.get()), &type),
        base(handler.get()));
  return property_type(type);
}

bool LIB3MF_OBJECT::GetObjectLevelColor(sColor& color) const {
  const std::shared_ptr<void> handler = default_property_handler(*this);
  NMR::PLib3MFBase* h = base(handler.get());
  NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
  check(NMR::lib3mf_defaultpropertyhandler_getpropertytype(h, &type), h);
  // Only a colour or a base material yields a colour; any other object-level property answers
  // false and leaves color untouched.
  switch (property_type(type)) {
    case LIB3MF_PROPERTY_COLOR: {
      NMR::MODELMESHCOLOR_SRGB c;
      check(NMR::lib3mf_defaultpropertyhandler_getcolor(h, 0, &c), h);
      color = {c.m_Red, c.m_Green, c.m_Blue, c.m_Alpha};
      return true;
    }
    case LIB3MF_PROPERTY_BASE_MATERIALS: {
      DWORD group_id = 0, index = 0;
      // A base-material property names a group by resource ID and an entry in it; the group is
      // fetched from the model and that entry's display colour reported.
      check(NMR::lib3mf_defaultpropertyhandler_getbasematerial(h, &group_id, &index), h);
      NMR::PLib3MFModelBaseMaterial* group = nullptr;
      NMR::PLib3MFBase* model = base(model_handle().get());
      check(NMR::lib3mf_model_getbasematerialbyid(model, group_id, &group), model);
      // Owning the group before the colour call releases it even when that call throws.
      const std::shared_ptr<void> group_owner = own(group);
      BYTE r = 0, g = 0, b = 0, a = 0;
      check(NMR::lib3mf_basematerial_getdisplaycolor(group, index, &r, &g, &b, &a), group);
      color = {r, g, b, a};
      return true;
    }
    default: return false;
  }
}

void LIB3MF_OBJECT::SetObjectLevelColor(const sColor& color) {
  const std::shared_ptr<void> handler = default_property_handler(*this);
  NMR::PLib3MFBase* h = base(handler.get());
  check(NMR::lib3mf_defaultpropertyhandler_setcolorrgba(h, color.m_Red, color.m_Green,
                                                        color.m_Blue, color.m_Alpha),
        h);
}

uint32_t LIB3MF_MESH_OBJECT::GetVertexCount() const {
  DWORD n = 0;
  check(NMR::lib3mf_meshobject_getvertexcount(base(*this), &n), base(*this));
  return n;
}

uint32_t LIB3MF_MESH_OBJECT::GetTriangleCount() const {
  DWORD n = 0;
  check(NMR::lib3mf_meshobject_gettrianglecount(base(*this), &n), base(*this));
  return n;
}

sPosition LIB3MF_MESH_OBJECT::GetVertex(uint32_t index) const {
  NMR::MODELMESHVERTEX v;
  check(NMR::lib3mf_meshobject_getvertex(base(*this), index, &v), base(*this));
  return {{v.m_fPosition[0], v.m_fPosition[1], v.m_fPosition[2]}};
}

sTriangle LIB3MF_MESH_OBJECT::GetTriangle(uint32_t index) const {
  NMR::MODELMESHTRIANGLE t;
  check(NMR::lib3mf_meshobject_gettriangle(base(*this), index, &t), base(*this));
  return {{t.m_nIndices[0], t.m_nIndices[1], t.m_nIndices[2]}};
}

void LIB3MF_MESH_OBJECT::GetVertices(std::vector<sPosition>& vertices) const {
  // Sized from the count first so lib3mf fills the vector in place through the cast, which relies
  // on the size match asserted at the top.
  vertices.resize(GetVertexCount());
  // An empty mesh returns without calling lib3mf, whose array argument would then be an empty
  // vector's data.
  if (vertices.empty()) return;
  DWORD got = 0;
  check(NMR::lib3mf_meshobject_getvertices(base(*this),
                                           reinterpret_cast<NMR::MODELMESHVERTEX*>(vertices.data()),
                                           DWORD(vertices.size()), &got),
        base(*this));
  // Shrinks to the number lib3mf reports written, should it be fewer than the count.
  vertices.resize(got);
}

void LIB3MF_MESH_OBJECT::GetTriangleIndices(std::vector<sTriangle>& triangles) const {
  triangles.resize(GetTriangleCount());
  if (triangles.empty()) return;
  DWORD got = 0;
  check(NMR::lib3mf_meshobject_gettriangleindices(
            base(*this), reinterpret_cast<NMR::MODELMESHTRIANGLE*>(triangles.data()),
            DWORD(triangles.size()), &got),
        base(*this));
  triangles.resize(got);
}

void LIB3MF_MESH_OBJECT::SetGeometry(const std::vector<sPosition>& vertices,
                                     const std::vector<sTriangle>& triangles) {
  static_assert(sizeof(sPosition) == sizeof(std::array<float, 3>) &&
                sizeof(sTriangle) == sizeof(std::array<uint32_t, 3>));
  // Views both vectors as spans of plain arrays, relying on the sizes asserted here, and forwards
  // to the span overload.
  SetGeometry({reinterpret_cast<const std::array<float, 3>*>(vertices.data()), vertices.size()},
              {reinterpret_cast<const std::array<uint32_t, 3>*>(triangles.data()), triangles.size()});
}

void LIB3MF_MESH_OBJECT::SetGeometry(std::span<const std::array<float, 3>> vertices,
                                     std::span<const std::array<uint32_t, 3>> triangles) {
  static_assert(sizeof(NMR::MODELMESHVERTEX) == sizeof(std::array<float, 3>) &&
                sizeof(NMR::MODELMESHTRIANGLE) == sizeof(std::array<uint32_t, 3>));
  // lib3mf takes non-const pointers but only reads them; it rejects null ones.
  NMR::MODELMESHVERTEX no_vertex{};
  NMR::MODELMESHTRIANGLE no_triangle{};
  // An empty side gets the address of a zeroed local record with its count still 0, so lib3mf
  // receives a non-null pointer.
  auto* v = vertices.empty() ? &no_vertex
                             : reinterpret_cast<NMR::MODELMESHVERTEX*>(const_cast<std::array<float, 3>*>(vertices.data()));
  auto* t = triangles.empty() ? &no_triangle
                              : reinterpret_cast<NMR::MODELMESHTRIANGLE*>(
                                    const_cast<std::array<uint32_t, 3>*>(triangles.data()));
  check(NMR::lib3mf_meshobject_setgeometry(base(*this), v, DWORD(vertices.size()), t,
                                           DWORD(triangles.size())),
        base(*this));
}

void LIB3MF_MESH_OBJECT::AddGeometry(std::span<const std::array<float, 3>> vertices,
                                     std::span<const std::array<uint32_t, 3>> triangles) {
  NMR::PLib3MFBase* const mesh = base(*this);
  // One call per vertex, then one per triangle, in order, appending after the records already in
  // the mesh; a failing call throws and leaves the records added before it.
  for (const std::array<float, 3>& p : vertices) {
    NMR::MODELMESHVERTEX v{{p[0], p[1], p[2]}};
    check(NMR::lib3mf_meshobject_addvertex(mesh, &v, nullptr), mesh);
  }
  for (const std::array<uint32_t, 3>& i : triangles) {
    NMR::MODELMESHTRIANGLE t{{i[0], i[1], i[2]}};
    check(NMR::lib3mf_meshobject_addtriangle(mesh, &t, nullptr), mesh);
  }
}

std::unique_ptr<HX_READIED_HEAP> LIB3MF_MESH_OBJECT::ReadyToAdd(std::size_t vertices, std::size_t triangles) {
  // lib3mf keeps a mesh's nodes and faces in blocks of records, each block
  // its own allocation (with malloc's 16 bytes before it).
  static_assert(sizeof(NMR::MESHNODE) == sizeof(NMR::MESHFACE) &&
                NMR_MESH_NODEBLOCKCOUNT == NMR_MESH_FACEBLOCKCOUNT);
  constexpr std::size_t kRecord = sizeof(NMR::MESHNODE), kBlock = NMR_MESH_NODEBLOCKCOUNT;
  const std::size_t records = vertices + triangles;
  // One record per vertex or triangle plus 16 bytes of allocator header per block; the +2 covers
  // the partly filled last block of the node list and of the face list, which records / kBlock
  // rounds away.
  return std::make_unique<HX_READIED_HEAP>(records * kRecord + (records / kBlock + 2) * 16);
}

bool LIB3MF_COMPONENT::HasTransform() const {
  BOOL has = 0;
  check(NMR::lib3mf_component_hastransform(base(*this), &has), base(*this));
  return has != 0;
}

sTransform LIB3MF_COMPONENT::GetTransform() const {
  NMR::MODELTRANSFORM t;
  check(NMR::lib3mf_component_gettransform(base(*this), &t), base(*this));
  return from_lib3mf(t);
}

uint32_t LIB3MF_COMPONENT::GetObjectResourceID() const {
  DWORD id = 0;
  check(NMR::lib3mf_component_getobjectresourceid(base(*this), &id), base(*this));
  return id;
}

uint32_t LIB3MF_COMPONENTS_OBJECT::GetComponentCount() const {
  DWORD n = 0;
  check(NMR::lib3mf_componentsobject_getcomponentcount(base(*this), &n), base(*this));
  return n;
}

std::shared_ptr<LIB3MF_COMPONENT> LIB3MF_COMPONENTS_OBJECT::GetComponent(uint32_t index) const {
  NMR::PLib3MFModelComponent* component = nullptr;
  check(NMR::lib3mf_componentsobject_getcomponent(base(*this), index, &component), base(*this));
  // The component handle is owned and wrapped with the model's handle passed along, as the other
  // wrappers here are.
  return std::make_shared<LIB3MF_COMPONENT>(own(component), model_handle());
}

std::shared_ptr<LIB3MF_COMPONENT> LIB3MF_COMPONENTS_OBJECT::AddComponent(
    const LIB3MF_OBJECT& object, const sTransform& transform) {
  // The transform is copied into lib3mf's layout; the component refers to object through its
  // handle.
  NMR::MODELTRANSFORM t = to_lib3mf(transform);
  NMR::PLib3MFModelComponent* component = nullptr;
  check(NMR::lib3mf_componentsobject_addcomponent(base(*this), base(object), &t, &component),
        base(*this));
  return std::make_shared<LIB3MF_COMPONENT>(own(component), model_handle());
}

bool LIB3MF_BUILD_ITEM::HasObjectTransform() const {
  BOOL has = 0;
  check(NMR::lib3mf_builditem_hasobjecttransform(base(*this), &has), base(*this));
  return has != 0;
}

sTransform LIB3MF_BUILD_ITEM::GetObjectTransform() const {
  NMR::MODELTRANSFORM t;
  check(NMR::lib3mf_builditem_getobjecttransform(base(*this), &t), base(*this));
  return from_lib3mf(t);
}

uint32_t LIB3MF_BUILD_ITEM::GetObjectResourceID() const {
  DWORD id = 0;
  check(NMR::lib3mf_builditem_getobjectresourceid(base(*this), &id), base(*this));
  return id;
}

bool LIB3MF_BUILD_ITEM_ITERATOR::MoveNext() {
  BOOL has = 0;
  check(NMR::lib3mf_builditemiterator_movenext(base(*this), &has), base(*this));
  return has != 0;
}

std::shared_ptr<LIB3MF_BUILD_ITEM> LIB3MF_BUILD_ITEM_ITERATOR::GetCurrent() const {
  NMR::PLib3MFModelBuildItem* item = nullptr;
  check(NMR::lib3mf_builditemiterator_getcurrent(base(*this), &item), base(*this));
  return std::make_shared<LIB3MF_BUILD_ITEM>(own(item), model_handle());
}

bool LIB3MF_RESOURCE_ITERATOR::MoveNext() {
  BOOL has = 0;
  check(NMR::lib3mf_resourceiterator_movenext(base(*this), &has), base(*this));
  return has != 0;
}

std::shared_ptr<LIB3MF_MESH_OBJECT> LIB3MF_RESOURCE_ITERATOR::GetCurrentMeshObject() const {
  NMR::PLib3MFModelResource* resource = nullptr;
  check(NMR::lib3mf_resourceiterator_getcurrent(base(*this), &resource), base(*this));
  // The resource is owned before its type is checked, so the throw below still releases it.
  auto owner = own(resource);
  BOOL is_mesh = 0;
  check(NMR::lib3mf_object_ismeshobject(resource, &is_mesh), resource);
  // Asking for the wrong kind throws INVALIDPARAM rather than answering null.
  if (!is_mesh) throw ELib3MFException(NMR_ERROR_INVALIDPARAM, "the resource is no mesh object");
  return std::make_shared<LIB3MF_MESH_OBJECT>(std::move(owner), model_handle());
}

std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> LIB3MF_RESOURCE_ITERATOR::GetCurrentComponentsObject()
    const {
  NMR::PLib3MFModelResource* resource = nullptr;
  check(NMR::lib3mf_resourceiterator_getcurrent(base(*this), &resource), base(*this));
  auto owner = own(resource);
  BOOL is_components = 0;
  check(NMR::lib3mf_object_iscomponentsobject(resource, &is_components), resource);
  if (!is_components)
    throw ELib3MFException(NMR_ERROR_INVALIDPARAM, "the resource is no components object");
  return std::make_shared<LIB3MF_COMPONENTS_OBJECT>(std::move(owner), model_handle());
}

uint32_t LIB3MF_RESOURCE_ITERATOR::Count() const {
  // Counts on a new iterator of the same kind made from the model, so this iterator's position is
  // left as it is; each call walks every resource of that kind.
  LIB3MF_MODEL model(model_handle(), model_handle());
  auto fresh = m_kind == MESH_OBJECTS ? model.GetMeshObjects() : model.GetComponentsObjects();
  uint32_t n = 0;
  while (fresh->MoveNext()) ++n;
  return n;
}

// ---- model --------------------------------------------------------------------

eModelUnit LIB3MF_MODEL::GetUnit() const {
  DWORD unit = 0;
  check(NMR::lib3mf_model_getunit(base(*this), &unit), base(*this));
  // The unit number is cast as is; to_3mf_length and from_3mf_length pass lengths unchanged for
  // units past MODELUNIT_METER.
  return eModelUnit(unit);
}

void LIB3MF_MODEL::SetUnit(eModelUnit unit) {
  check(NMR::lib3mf_model_setunit(base(*this), DWORD(unit)), base(*this));
}

std::shared_ptr<LIB3MF_BUILD_ITEM_ITERATOR> LIB3MF_MODEL::GetBuildItems() const {
  NMR::PLib3MFModelBuildItemIterator* it = nullptr;
  check(NMR::lib3mf_model_getbuilditems(base(*this), &it), base(*this));
  return std::make_shared<LIB3MF_BUILD_ITEM_ITERATOR>(own(it), model_handle());
}

std::shared_ptr<LIB3MF_RESOURCE_ITERATOR> LIB3MF_MODEL::GetMeshObjects() const {
  NMR::PLib3MFModelResourceIterator* it = nullptr;
  check(NMR::lib3mf_model_getmeshobjects(base(*this), &it), base(*this));
  return std::make_shared<LIB3MF_RESOURCE_ITERATOR>(own(it), model_handle(),
                                                    LIB3MF_RESOURCE_ITERATOR::MESH_OBJECTS);
}

std::shared_ptr<LIB3MF_RESOURCE_ITERATOR> LIB3MF_MODEL::GetComponentsObjects() const {
  NMR::PLib3MFModelResourceIterator* it = nullptr;
  check(NMR::lib3mf_model_getcomponentsobjects(base(*this), &it), base(*this));
  return std::make_shared<LIB3MF_RESOURCE_ITERATOR>(own(it), model_handle(),
                                                    LIB3MF_RESOURCE_ITERATOR::COMPONENTS_OBJECTS);
}

std::shared_ptr<LIB3MF_MESH_OBJECT> LIB3MF_MODEL::AddMeshObject() {
  NMR::PLib3MFModelMeshObject* mesh = nullptr;
  check(NMR::lib3mf_model_addmeshobject(base(*this), &mesh), base(*this));
  return std::make_shared<LIB3MF_MESH_OBJECT>(own(mesh), model_handle());
}

std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> LIB3MF_MODEL::AddComponentsObject() {
  NMR::PLib3MFModelComponentsObject* components = nullptr;
  check(NMR::lib3mf_model_addcomponentsobject(base(*this), &components), base(*this));
  return std::make_shared<LIB3MF_COMPONENTS_OBJECT>(own(components), model_handle());
}

std::shared_ptr<LIB3MF_BUILD_ITEM> LIB3MF_MODEL::AddBuildItem(const LIB3MF_OBJECT& object,
                                                              const sTransform& transform) {
  NMR::MODELTRANSFORM t = to_lib3mf(transform);
  NMR::PLib3MFModelBuildItem* item = nullptr;
  check(NMR::lib3mf_model_addbuilditem(base(*this), base(object), &t, &item), base(*this));
  return std::make_shared<LIB3MF_BUILD_ITEM>(own(item), model_handle());
}

uint32_t LIB3MF_MODEL::GetMetaDataCount() const {
  DWORD n = 0;
  check(NMR::lib3mf_model_getmetadatacount(base(*this), &n), base(*this));
  return n;
}

LIB3MF_METADATA LIB3MF_MODEL::GetMetaData(uint32_t index) const {
  NMR::PLib3MFBase* model = base(*this);
  LIB3MF_METADATA entry;
  // Keys are returned as lib3mf gives them; only the value is read through xml_text_read.
  entry.name = get_utf8(model, [=](LPSTR buffer, ULONG size, ULONG* needed) {
    return NMR::lib3mf_model_getmetadatakeyutf8(model, index, buffer, size, needed);
  });
  entry.value = xml_text_read(get_utf8(model, [=](LPSTR buffer, ULONG size, ULONG* needed) {
    return NMR::lib3mf_model_getmetadatavalueutf8(model, index, buffer, size, needed);
  }));
  return entry;
}

void LIB3MF_MODEL::AddMetaData(const std::string& utf8_name, const std::string& utf8_value) {
  // Key and value each go through xml_text_written, so each is cut to 2,047 bytes before lib3mf
  // stores it.
  check(NMR::lib3mf_model_addmetadatautf8(base(*this), xml_text_written(utf8_name).c_str(),
                                           xml_text_written(utf8_value).c_str()),
        base(*this));
}

// ---- adapter ------------------------------------------------------------------

std::shared_ptr<Lib3mfAdapter> Lib3mfAdapter::sInstance;

std::shared_ptr<Lib3mfAdapter> Lib3mfAdapter::GetInstance() {
  // Made on first use and kept in sInstance until ReleaseInstance; callers holding the shared_ptr
  // keep the adapter alive after that.
  if (!sInstance) sInstance = std::make_shared<Lib3mfAdapter>();
  return sInstance;
}

void Lib3mfAdapter::ReleaseInstance() { sInstance.reset(); }

std::shared_ptr<LIB3MF_MODEL> Lib3mfAdapter::CreateModel() {
  NMR::PLib3MFModel* model = nullptr;
  // On failure model stays null, so check reports the returned result.
  check(NMR::lib3mf_createmodel(&model), model);
  std::shared_ptr<void> owner = own(model);
  // The model is its own model handle, passed as both owner and model.
  return std::make_shared<LIB3MF_MODEL>(owner, owner);
}

std::shared_ptr<LIB3MF_MODEL> Lib3mfAdapter::LoadModel(std::wstring path,
                                                       LIB3MF_CONTENT_TYPE type,
                                                       PROGRESS* progress) {
  // The path is converted first, so one that cannot be converted throws std::range_error before
  // lib3mf is called.
  const std::string file = utf16_to_utf8(path);
  std::shared_ptr<LIB3MF_MODEL> model = CreateModel();
  NMR::PLib3MFModelReader* reader = nullptr;
  check(NMR::lib3mf_model_queryreader(base(*model), lib3mf_content_type_name(type).c_str(), &reader), base(*model));
  const std::shared_ptr<void> reader_owner = own(reader);
  PROGRESS_DATA data(progress);
  // The callback is registered only with a PROGRESS; data stays on this frame through the whole
  // read.
  if (progress) check(NMR::lib3mf_reader_setprogresscallback(reader, progress_callback, &data), reader);
  check(NMR::lib3mf_reader_readfromfileutf8(reader, file.c_str()), reader);
  DWORD count = 0;
  check(NMR::lib3mf_reader_getwarningcount(reader, &count), reader);
  // Each warning lib3mf collected is copied onto the model with its code, so callers can inspect
  // them after the reader is released.
  for (DWORD i = 0; i < count; ++i) {
    DWORD code = 0;
    std::string text = get_utf8(reader, [&](LPSTR buffer, ULONG size, ULONG* needed) {
      return NMR::lib3mf_reader_getwarningutf8(reader, i, &code, buffer, size, needed);
    });
    model->AddReadWarning({code, std::move(text)});
  }
  return model;
}

std::string Lib3mfAdapter::WriteModel(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS* progress) {
  PROGRESS_DATA data(progress);
  return WriteModel(model, type, data);
}

std::string Lib3mfAdapter::WriteModel(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS_DATA& data) {
  // Writes with no target file and joins the pieces into one string, a copy of the whole package.
  return WritePackage(model, type, data).bytes();
}

std::string LIB3MF_PACKAGE::bytes() const {
  std::string out;
  // Concatenates the pieces in order into the package's whole byte content.
  for (std::string_view piece : m_pieces) out += piece;
  return out;
}

LIB3MF_PACKAGE Lib3mfAdapter::WritePackage(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS_DATA& data,
                                           const std::wstring* file) {
  NMR::PLib3MFModelWriter* writer = nullptr;
  check(NMR::lib3mf_model_querywriter(base(model), lib3mf_content_type_name(type).c_str(), &writer), base(model));
  const std::shared_ptr<void> writer_owner = own(writer);
  if (data.progress || data.stop)
    check(NMR::lib3mf_writer_setprogresscallback(writer, progress_callback, &data), writer);
  // The pieces lie in the sink's bytes and the classic records.
  struct WRITTEN {
    MEMORY_SINK sink;
    ZIP_PIECES classic;
    std::unique_ptr<PACKAGE_FILE> file;  // ends before the sink it reads
  };
  // Held by shared_ptr and handed to the package as its owner, so the memory the pieces view lives
  // as long as the package.
  auto written = std::make_shared<WRITTEN>();
  MEMORY_SINK& sink = written->sink;
  // With a target path a PACKAGE_FILE copies beside it while lib3mf writes; without one, or with
  // no thread to start, the sink fills alone.
  if (file) {
    try {
      written->file = std::make_unique<PACKAGE_FILE>(sink, utf16_to_utf8(*file));
      sink.file = written->file.get();
    } catch (const std::system_error&) {
      // No thread to spare: PlaceFile writes the whole file.
    }
  }
  check(NMR::lib3mf_writer_writetocallback(writer, reinterpret_cast<void*>(&MEMORY_SINK::write),
                                           reinterpret_cast<void*>(&MEMORY_SINK::seek), &sink),
        writer);
  sink.file = nullptr;  // no more bytes come
  LIB3MF_PACKAGE package;
  package.m_pieces = {sink.bytes.view()};
  // Only a 3MF package is a zip whose records drop_zip64_records may rewrite; other output stays
  // one piece, the sink's bytes.
  if (type == LIB3MF_CONTENT_3MF) {
    try {
      // When the records are rewritten the pieces become the classic records' views, which may
      // point into the sink's bytes as well as their own.
      if (drop_zip64_records(sink.bytes.view(), written->classic)) package.m_pieces = written->classic.views();
    } catch (const std::exception& e) {
      throw ELib3MFException(NMR_ERROR_COULDNOTCREATEFILE, std::string("could not finish the package: ") + e.what());
    }
  }
  // A begun file lets PlaceFile skip what was copied; the lambda's raw pointer stays valid because
  // m_owner keeps the WRITTEN record and its file alive.
  if (PACKAGE_FILE* begun = written->file.get()) {
    package.m_target = begun->target();
    package.m_place = [begun](const std::vector<std::string_view>& pieces) { return begun->place(pieces); };
  }
  package.m_owner = std::move(written);
  return package;
}

void Lib3mfAdapter::SaveModel(std::shared_ptr<LIB3MF_MODEL> model, std::wstring path,
                              LIB3MF_CONTENT_TYPE type, PROGRESS* progress) {
  PROGRESS_DATA data(progress);
  // Passing the path lets the package begin its file beside the target during the write.
  PlaceFile(WritePackage(*model, type, data, &path), path);
}

void Lib3mfAdapter::PlaceFile(const LIB3MF_PACKAGE& package, const std::wstring& path) {
  const std::string target = utf16_to_utf8(path);
  try {
    // The ordinary whole-file write is used when the package has no begun file, was begun for
    // another target, or place refused because it already placed once.
    if (!package.m_place || package.m_target != target || !package.m_place(package.m_pieces))
      hx_write_file_atomically(target, package.pieces(), 0666);
  } catch (const std::runtime_error& e) {
    // Failures of either write come out as COULDNOTCREATEFILE with the underlying message.
    throw ELib3MFException(NMR_ERROR_COULDNOTCREATEFILE, e.what());
  }
  // The file is in place: a break that came while it was written is too
  // late to stop the save, which must not be reported as stopped.
  BREAK_STATUS::clear();
}

std::wstring Lib3mfAdapter::utf8_to_utf16(const std::string& utf8) {
  std::wstring out;
  // Text that cannot be converted throws std::range_error rather than returning part of it.
  if (!hx_utf8_to_wide(utf8, out)) bad_conversion();
  return out;
}

std::string Lib3mfAdapter::utf16_to_utf8(const std::wstring& wide) {
  std::string out;
  if (!hx_wide_to_utf8(wide, out)) bad_conversion();
  return out;
}

double Lib3mfAdapter::to_3mf_length(double value, eModelUnit unit) {
  // Lengths in a unit the tables do not cover pass through unchanged.
  return uint32_t(unit) <= MODELUNIT_METER ? value * kTo3mf[unit] : value;
}

double Lib3mfAdapter::from_3mf_length(double value, eModelUnit unit) {
  return uint32_t(unit) <= MODELUNIT_METER ? value * kFrom3mf[unit] : value;
}

TRANSFORM3 Lib3mfAdapter::from_3mf_transform(const sTransform& transform, eModelUnit unit) {
  double m[3][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = transform.m_fFields[r][c];
    // Only the translation column carries a length; the 3 by 3 part has no unit and is copied as
    // is.
    m[r][3] = from_3mf_length(transform.m_fFields[r][3], unit);
  }
  return TRANSFORM3(m);
}

sTransform Lib3mfAdapter::to_3mf_transform(const TRANSFORM3& transform, eModelUnit unit) {
  sTransform out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m_fFields[r][c] = float(transform(r, c));
    // Narrowed to float for sTransform's fields after the translation is scaled into the file's
    // unit.
    out.m_fFields[r][3] = float(to_3mf_length(transform(r, 3), unit));
  }
  return out;
}

RGBA_COLOR Lib3mfAdapter::from_3mf_color(const sColor& color) {
  // Each byte maps linearly onto [0, 1]: 255 gives 1.0 and 128 about 0.502.
  constexpr float k = 1.0f / 255.0f;
  return RGBA_COLOR(float(color.m_Red) * k, float(color.m_Green) * k, float(color.m_Blue) * k,
                    float(color.m_Alpha) * k);
}

sColor Lib3mfAdapter::FloatRGBAToColor(float red, float green, float blue, float alpha) {
  const auto byte = [](float c) {
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(c >= 0.0f && c <= 1.0f)) throw ELib3MFException(NMR_ERROR_INVALIDPARAM, "");
    // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, truncated to 255.
    return uint8_t(c * 255.0f + 0.5f);
  };
  return {byte(red), byte(green), byte(blue), byte(alpha)};
}
