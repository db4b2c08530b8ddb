// mf_3mf_read.cpp: the package check, lib3mf's read and what its warnings
// mean for the import.
#include "zorvex/data_exchange/src/mf_3mf_read.h"

#include "support/temp_files.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_package_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace {

// What a lib3mf warning means for the import. lib3mf 1.8.1 reads a package
// to its end and reports what it skipped or doubted as warnings; each is
// decided here by what it says about the data the module imports (mesh
// objects, components, build items and their placements, object colours,
// metadata).
enum class WARNING_DECISION {
  REFUSE,     // the model lib3mf read is not the one the package describes
  REPORT,     // lib3mf left out data the module does not import: one warning per kind
  NAMED,      // the package check names what lib3mf skipped (a warning each)
  QUIET,      // nothing the user needs to hear
};

struct WARNING_RULE {
  uint32_t code;
  WARNING_DECISION decision;
  const char* reason;
};

// Every lib3mf warning the import has a decision for, with its reason.
constexpr WARNING_RULE kWarningRules[] = {
    // libzip's strict test of the archive failed (zip writing to a pipe
    // leaves sizes in local headers beside data descriptors; some tools add
    // bytes after the end), and lib3mf read it by its central directory.
    {LIB3MF_WARNING_ZIPCONTAINSINCONSISTENCIES, WARNING_DECISION::QUIET,
     "the package check read the parts the import uses by the central directory as well, and checked their "
     "sizes and checksums"},
    // Ignored by 3MF's own core rule: a consumer skips what
    // it does not understand outside the extensions a package requires.
    {LIB3MF_WARNING_NAMESPACE_INVALID_ELEMENT, WARNING_DECISION::NAMED,
     "an element lib3mf does not read (a vendor's, or the materials extension's composite materials and "
     "multiproperties); the package check names it, and refuses it when its extension is required"},
    {LIB3MF_WARNING_NAMESPACE_INVALID_ATTRIBUTE, WARNING_DECISION::NAMED,
     "an attribute lib3mf does not read (a slicer's printable flag on a build item); named by the check"},
    // Extensions the package requires and lib3mf cannot read.
    {LIB3MF_WARNING_REQUIREDEXTENSIONNOTSUPPORTED, WARNING_DECISION::REFUSE,
     "the package says it cannot be read right without an extension lib3mf does not know"},
    {LIB3MF_WARNING_INVALIDREQUIREDEXTENSIONPREFIX, WARNING_DECISION::REFUSE,
     "a required extension whose namespace is not declared cannot be told apart from one lib3mf reads"},
    // Properties of triangles: the module imports colours per object only.
    {LIB3MF_WARNING_MISSINGDEFAULTPID, WARNING_DECISION::QUIET,
     "triangle properties without an object default, common in coloured files; triangle properties are not "
     "imported, and lib3mf gives such an object no colour"},
    // Metadata: the import copies what lib3mf keeps; none of it shapes a body.
    {LIB3MF_WARNING_DUPLICATEMETADATA, WARNING_DECISION::QUIET, "the package check reports the repeated name itself"},
    {LIB3MF_WARNING_INVALIDMETADATACOUNT, WARNING_DECISION::REPORT, "metadata only"},
    {LIB3MF_WARNING_INVALIDMETADATA, WARNING_DECISION::REPORT, "metadata only"},
    {LIB3MF_WARNING_UNKNOWNMETADATA, WARNING_DECISION::REPORT,
     "a metadata name outside 3MF's list, dropped by lib3mf"},
    {LIB3MF_WARNING_METADATA_COULDNOTGETNAMESPACE, WARNING_DECISION::REPORT, "metadata only"},
    // Identifiers of the production extension: the import does not use them.
    {LIB3MF_WARNING_DUPLICATEUUID, WARNING_DECISION::REPORT, "identifiers are not imported"},
    {LIB3MF_WARNING_UUID_NOT_UNIQUE, WARNING_DECISION::REPORT, "identifiers are not imported"},
    {LIB3MF_WARNING_MISSINGUUID, WARNING_DECISION::REPORT, "identifiers are not imported"},
    // Thumbnails, textures, slices and beams: not imported.
    {LIB3MF_WARNING_OPCCOULDNOTGETTHUMBNAILSTREAM, WARNING_DECISION::REPORT, "thumbnails are not imported"},
    {LIB3MF_WARNING_DUPLICATEOBJECTTHUMBNAIL, WARNING_DECISION::REPORT, "thumbnails are not imported"},
    {LIB3MF_WARNING_DUPLICATETHUMBNAIL, WARNING_DECISION::REPORT, "thumbnails are not imported"},
    {LIB3MF_WARNING_MISSINGMODELTEXTUREID, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDMODELTEXTURECOORDINATES, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_MODELTEXTURECOORDINATEMISSING, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_MODELTEXTURENOTFOUND, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDTEXTURE, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_OPCCOULDNOTGETTEXTUREURI, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_OPCCOULDNOTGETTEXTURESTREAM, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_NOTEXTURESTREAM, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDTEXTUREREFERENCE, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDTEXTUREID, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDTEXTURETYPE, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDTILESTYLE, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_INVALIDFILTER, WARNING_DECISION::REPORT, "textures are not imported"},
    {LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFURI, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFSTREAM, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_DUPLICATE_SLICESTACKID, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICESTACKRESOURCE_NOT_FOUND, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICESTACK_SLICESANDSLICEREF, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICEREFSTOODEEP, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICES_Z_NOTINCREASING, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICEPOLYGONNOTCLOSED, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_CLOSED_SLICE_POLYGON_IS_LINE, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICE_INVALIDATTRIBUTE, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICETRANSFORMATIONPLANAR, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_INVALID_SLICESEGMENT_VERTEXINDEX, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_INVALID_SLICEPATH, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_DUPLICATE_MESHRESOLUTION, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_INVALID_MESHRESOLUTION, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICE_ONEVERTEX, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_SLICE_ONEPOINT, WARNING_DECISION::REPORT, "slices are not imported"},
    {LIB3MF_WARNING_BEAMLATTICECLIPPINGRESOURCENOTDEFINED, WARNING_DECISION::REPORT, "beams are not imported"},
    {LIB3MF_WARNING_BEAMLATTICEINVALIDATTRIBUTE, WARNING_DECISION::REPORT, "beams are not imported"},
    {LIB3MF_WARNING_BEAMLATTICENODESTOOCLOSE, WARNING_DECISION::REPORT, "beams are not imported"},
    {LIB3MF_WARNING_BEAMLATTICE_INVALID_REPRESENTATIONRESOURCE, WARNING_DECISION::REPORT, "beams are not imported"},
    {LIB3MF_WARNING_BEAMLATTICE_INVALID_OBJECTTYPE, WARNING_DECISION::REPORT, "beams are not imported"},
    // What shapes or places a body or gives it its colour.
    {LIB3MF_WARNING_BUILDITEMOBJECT_MUSTNOTBE_OTHER, WARNING_DECISION::REFUSE,
     "a build item of an object of type other has no part to build (the package check says so first)"},
    {LIB3MF_WARNING_INVALIDDEFAULTPID, WARNING_DECISION::REFUSE, "an object's colour names no property group"},
    {LIB3MF_WARNING_DEFAULTPID_ON_COMPONENTSOBJECT, WARNING_DECISION::REFUSE,
     "a colour on a components object, which 3MF forbids and which would be lost"},
    {LIB3MF_WARNING_DUPLICATEPID, WARNING_DECISION::REFUSE,
     "an object or triangle with two property groups is ambiguous"},
    {LIB3MF_WARNING_DUPLICATEPINDEX, WARNING_DECISION::REFUSE,
     "an object or triangle with two property indices is ambiguous"},
    // Faults of what lib3mf may read all the same; most the check refuses first.
    {LIB3MF_WARNING_INVALIDMODELUNIT, WARNING_DECISION::REFUSE,
     "a unit lib3mf does not know: every length would be read in millimetres"},
    {LIB3MF_WARNING_DUPLICATEOBJECTTYPE, WARNING_DECISION::REFUSE, "an object with two types is ambiguous"},
    {LIB3MF_WARNING_TOOMANYVALUESINCOLORSTRING, WARNING_DECISION::REFUSE, "a colour the import would read wrong"},
    {LIB3MF_WARNING_INVALIDVALUEINCOLORSTRING, WARNING_DECISION::REFUSE, "a colour the import would read wrong"},
    {LIB3MF_WARNING_DUPLICATECOLORVALUE, WARNING_DECISION::REFUSE, "a colour given twice is ambiguous"},
    {LIB3MF_WARNING_INVALIDMODELOBJECTTYPE, WARNING_DECISION::REFUSE,
     "an object of no 3MF type cannot be told a part or not (the check says so first)"},
    {LIB3MF_WARNING_DUPLICATERESOURCEID, WARNING_DECISION::REFUSE,
     "two resources with one id make every reference to it ambiguous (the check says so first)"},
    {LIB3MF_WARNING_INVALIDBASEMATERIAL, WARNING_DECISION::REFUSE,
     "a base material an object's colour may come from"},
    {LIB3MF_WARNING_ILLFORMATUUID, WARNING_DECISION::REPORT, "identifiers are not imported"},
};

// The rule for code. A code lib3mf 1.8.1 does not give as a warning today
// (a later version's) is refused: the import cannot tell what it dropped.
WARNING_RULE warning_rule(uint32_t code) {
  for (const WARNING_RULE& rule : kWarningRules)
    if (rule.code == code) return rule;
  return {code, WARNING_DECISION::REFUSE, "a warning this table does not know"};
}

std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", code);
  return text;
}

// The whole file, or false when it cannot be read (lib3mf then says why).
bool read_whole_file(const std::string& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// A file in the host's private temporary folder, removed with its owner.
class TEMPORARY_COPY {
public:
  explicit TEMPORARY_COPY(const std::string& bytes)
      : m_path(hx_create_unique_file(hx_temporary_directory(), ".3mf")) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      std::remove(m_path.c_str());
      throw std::runtime_error("cannot write a repaired copy of the package in " + hx_temporary_directory());
    }
  }
  TEMPORARY_COPY(const TEMPORARY_COPY&) = delete;
  TEMPORARY_COPY& operator=(const TEMPORARY_COPY&) = delete;
  ~TEMPORARY_COPY() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

// lib3mf 1.8.1 stopped reading the model before its end: the check read a
// model, resources and build that lib3mf says are not there (what it says
// is `said`), or more build items than lib3mf gives. Refused with the piece
// lib3mf's reader stops at, when the package has one.
[[noreturn]] void refuse_stopped_read(const MF_PACKAGE_CHECK& package, const std::string& said) {
  // lib3mf's reader takes a piece up to a little less than 64 KiB whole.
  constexpr uint64_t kLib3mfPiece = 60000;
  const MF_LONGEST_PIECE& piece = package.longest_piece;
  if (piece.bytes < kLib3mfPiece)
    throw MF_PACKAGE_REFUSED("lib3mf stopped reading the 3D model before its end, and " + said + ".");
  throw MF_PACKAGE_REFUSED("The 3D model part " + piece.part + " holds " + std::to_string(piece.bytes) +
                           " bytes of text, blanks or one tag in one piece (up to line " + std::to_string(piece.line) +
                           "); lib3mf stops reading a model part at a piece of about 64 KiB, and " + said + ".");
}

}  // namespace

MF_3MF_READ read_3mf_package(const std::wstring& path, PROGRESS* progress) {
  const std::shared_ptr<Lib3mfAdapter> adapter = Lib3mfAdapter::GetInstance();
  std::string bytes;
  if (!read_whole_file(Lib3mfAdapter::utf16_to_utf8(path), bytes))
    return {adapter->LoadModel(path, LIB3MF_CONTENT_3MF, progress), {}, {}};  // lib3mf's own error
  // lib3mf alone says "Could not get stream position".
  if (bytes.empty()) throw MF_PACKAGE_REFUSED("The file is empty.");
  MF_PACKAGE_CHECK package;
  try {
    package = check_3mf_package(bytes);
  } catch (const MF_PACKAGE_REFUSED&) {
    throw;
  } catch (const std::runtime_error&) {
    return {adapter->LoadModel(path, LIB3MF_CONTENT_3MF, progress), {}, {}};  // no zip archive: lib3mf's own error
  }
  std::string().swap(bytes);  // lib3mf reads the file itself: not twice in memory
  const auto load = [&](const std::wstring& from) {
    try {
      return adapter->LoadModel(from, LIB3MF_CONTENT_3MF, progress);
    } catch (const ELib3MFException& e) {
      const uint32_t code = e.getErrorCode();
      if (code == LIB3MF_ERROR_NO_RESOURCES || code == LIB3MF_ERROR_NO_BUILD || code == LIB3MF_ERROR_NO_MODEL_NODE)
        refuse_stopped_read(package, "then said \"" + e.getErrorMessage() + "\"");
      throw;
    }
  };
  MF_3MF_READ read;
  bool from_copy = false;
  try {
    read.model = load(path);
  } catch (const ELib3MFException&) {
    if (package.repaired.empty()) throw;
    const TEMPORARY_COPY copy(package.repaired);
    read.model = load(Lib3mfAdapter::utf8_to_utf16(copy.path()));
    from_copy = true;
  }
  uint32_t items = 0;
  for (auto it = read.model->GetBuildItems(); it->MoveNext();) ++items;
  if (items < package.build_items)
    refuse_stopped_read(package, "would import " + std::to_string(items) + " of its " +
                                     std::to_string(package.build_items) + " build items");
  std::set<uint32_t> reported;  // one warning per kind, however often lib3mf says it
  for (const auto& [code, text] : read.model->GetReadWarnings()) {
    const WARNING_RULE rule = warning_rule(code);
    switch (rule.decision) {
      case WARNING_DECISION::REFUSE:
        throw MF_PACKAGE_REFUSED("The 3D model breaks a rule of 3MF: " + text + " (lib3mf warning " + hex(code) + ").");
      case WARNING_DECISION::NAMED:
        if (code == LIB3MF_WARNING_NAMESPACE_INVALID_ELEMENT ? package.unread_elements : package.unread_attributes)
          break;
        [[fallthrough]];  // lib3mf skipped something the check did not name: say so in lib3mf's words
      case WARNING_DECISION::REPORT:
        if (reported.insert(code).second)
          read.warnings.push_back("The package breaks a rule of 3MF in data that is not imported: " + text +
                                  " (lib3mf warning " + hex(code) + ").");
        break;
      case WARNING_DECISION::QUIET: break;
    }
  }
  for (const std::string& target : package.dangling)
    read.warnings.push_back("The package names " + target + ", a part it does not hold; the reference was ignored.");
  if (from_copy)
    for (std::string& text : package.repaired_warnings) read.warnings.push_back(std::move(text));
  for (std::string& text : package.warnings) read.warnings.push_back(std::move(text));
  read.slicer_volumes = std::move(from_copy ? package.repaired_slicer_volumes : package.slicer_volumes);
  return read;
}
