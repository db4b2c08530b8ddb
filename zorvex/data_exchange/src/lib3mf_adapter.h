// lib3mf_adapter.h: the module's one access point to lib3mf (1.8.1, flat C
// interface). Lib3mfAdapter loads and saves whole models with the host's
// progress bar and user break and converts lengths, placements, colours and
// text between the 3MF side and the host side. The LIB3MF_* classes are thin
// owners of lib3mf handles: each handle is released exactly once when its
// last owner goes, and every failing call throws ELib3MFException with the
// library's error code and last error text.
// Callers: MESH_BUILDER (mesh objects), the 3MF import and the 3MF export.
// Only lib3mf_adapter.cpp includes lib3mf: the types below mirror the few
// lib3mf values callers need. Not covered: slices, beams, textures,
// attachments, per-triangle properties; nor what a package may hold or what
// lib3mf's warnings mean for an import (the 3MF import's, mf_3mf_read.h).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "zorvex/data_exchange/src/rgba_color.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class PROGRESS;
class HX_READIED_HEAP;

// ---- values mirrored from lib3mf --------------------------------------------

// A model's unit of length (lib3mf's numbering).
enum eModelUnit : uint32_t {
  MODELUNIT_MICROMETER = 0,
  MODELUNIT_MILLIMETER = 1,
  MODELUNIT_CENTIMETER = 2,
  MODELUNIT_INCH = 3,
  MODELUNIT_FOOT = 4,
  MODELUNIT_METER = 5,
};

// lib3mf 1.8.1's transform: x'[r] = sum_c m_fFields[r][c] * x[c] + m_fFields[r][3],
// so the translation is column 3 (the 3MF file writes the transpose).
struct sTransform {
  float m_fFields[3][4];
};

struct sColor {
  uint8_t m_Red, m_Green, m_Blue, m_Alpha;
};

struct sPosition {
  float m_Coordinates[3];
};

struct sTriangle {
  uint32_t m_Indices[3];
};

// The kind of file a reader or writer handles.
enum LIB3MF_CONTENT_TYPE : int32_t {
  LIB3MF_CONTENT_STL = 0,  // lib3mf reads binary STL only
  LIB3MF_CONTENT_3MF = 1,
};
// lib3mf's reader and writer class name: "stl", "3mf", or "" for any other value.
std::string lib3mf_content_type_name(LIB3MF_CONTENT_TYPE type);

// What an object's object-level property refers to.
enum LIB3MF_PROPERTY_TYPE {
  LIB3MF_PROPERTY_NONE,
  LIB3MF_PROPERTY_BASE_MATERIALS,
  LIB3MF_PROPERTY_COLOR,
  LIB3MF_PROPERTY_TEXCOORD2D,
  LIB3MF_PROPERTY_COMPOSITE,
  LIB3MF_PROPERTY_OTHER,
};

// lib3mf error codes the module raises itself (checked against lib3mf's).
inline constexpr uint32_t LIB3MF_ERROR_INVALID_PARAM = 0x1001;
inline constexpr uint32_t LIB3MF_ERROR_INVALID_INDEX = 0x100C;
// lib3mf's refusals of a model without a resources, build or model element.
inline constexpr uint32_t LIB3MF_ERROR_NO_RESOURCES = 0x8065;
inline constexpr uint32_t LIB3MF_ERROR_NO_BUILD = 0x8066;
inline constexpr uint32_t LIB3MF_ERROR_NO_MODEL_NODE = 0x806A;

// The warnings lib3mf gives while it reads a package, for the import's
// decisions (checked against lib3mf's codes).
enum LIB3MF_WARNING_CODE : uint32_t {
  LIB3MF_WARNING_ZIPCONTAINSINCONSISTENCIES = 0x104D,
  LIB3MF_WARNING_INVALIDMODELUNIT = 0x801E,
  LIB3MF_WARNING_DUPLICATEOBJECTTYPE = 0x804B,
  LIB3MF_WARNING_TOOMANYVALUESINCOLORSTRING = 0x804E,
  LIB3MF_WARNING_INVALIDVALUEINCOLORSTRING = 0x804F,
  LIB3MF_WARNING_DUPLICATECOLORVALUE = 0x8050,
  LIB3MF_WARNING_INVALIDMODELOBJECTTYPE = 0x805F,
  LIB3MF_WARNING_DUPLICATERESOURCEID = 0x8061,
  LIB3MF_WARNING_INVALIDBASEMATERIAL = 0x8070,
  LIB3MF_WARNING_ILLFORMATUUID = 0x809C,
  LIB3MF_WARNING_NAMESPACE_INVALID_ELEMENT = 0x80A6,
  LIB3MF_WARNING_NAMESPACE_INVALID_ATTRIBUTE = 0x80A7,
  LIB3MF_WARNING_REQUIREDEXTENSIONNOTSUPPORTED = 0x8092,
  LIB3MF_WARNING_INVALIDREQUIREDEXTENSIONPREFIX = 0x8091,
  LIB3MF_WARNING_MISSINGDEFAULTPID = 0x80BB,
  LIB3MF_WARNING_DUPLICATEMETADATA = 0x805C,
  LIB3MF_WARNING_INVALIDMETADATACOUNT = 0x8054,
  LIB3MF_WARNING_INVALIDMETADATA = 0x805D,
  LIB3MF_WARNING_UNKNOWNMETADATA = 0x80B2,
  LIB3MF_WARNING_METADATA_COULDNOTGETNAMESPACE = 0x80AE,
  LIB3MF_WARNING_DUPLICATEUUID = 0x80A0,
  LIB3MF_WARNING_UUID_NOT_UNIQUE = 0x80AD,
  LIB3MF_WARNING_MISSINGUUID = 0x80B0,
  LIB3MF_WARNING_OPCCOULDNOTGETTHUMBNAILSTREAM = 0x80B6,
  LIB3MF_WARNING_DUPLICATEOBJECTTHUMBNAIL = 0x80B7,
  LIB3MF_WARNING_DUPLICATETHUMBNAIL = 0x80B8,
  LIB3MF_WARNING_MISSINGMODELTEXTUREID = 0x8042,
  LIB3MF_WARNING_INVALIDMODELTEXTURECOORDINATES = 0x804C,
  LIB3MF_WARNING_MODELTEXTURECOORDINATEMISSING = 0x804D,
  LIB3MF_WARNING_MODELTEXTURENOTFOUND = 0x806E,
  LIB3MF_WARNING_INVALIDTEXTURE = 0x8072,
  LIB3MF_WARNING_OPCCOULDNOTGETTEXTUREURI = 0x8075,
  LIB3MF_WARNING_OPCCOULDNOTGETTEXTURESTREAM = 0x8076,
  LIB3MF_WARNING_NOTEXTURESTREAM = 0x8078,
  LIB3MF_WARNING_INVALIDTEXTUREREFERENCE = 0x807B,
  LIB3MF_WARNING_INVALIDTEXTUREID = 0x807C,
  LIB3MF_WARNING_INVALIDTEXTURETYPE = 0xA006,
  LIB3MF_WARNING_INVALIDTILESTYLE = 0x80C4,
  LIB3MF_WARNING_INVALIDFILTER = 0x80C5,
  LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFURI = 0x8096,
  LIB3MF_WARNING_OPCCOULDNOTGETSLICEREFSTREAM = 0x8097,
  LIB3MF_WARNING_DUPLICATE_SLICESTACKID = 0x8099,
  LIB3MF_WARNING_SLICESTACKRESOURCE_NOT_FOUND = 0x809A,
  LIB3MF_WARNING_SLICESTACK_SLICESANDSLICEREF = 0x809B,
  LIB3MF_WARNING_SLICEREFSTOODEEP = 0x80A2,
  LIB3MF_WARNING_SLICES_Z_NOTINCREASING = 0x80A3,
  LIB3MF_WARNING_SLICEPOLYGONNOTCLOSED = 0x80A4,
  LIB3MF_WARNING_CLOSED_SLICE_POLYGON_IS_LINE = 0x80A5,
  LIB3MF_WARNING_SLICE_INVALIDATTRIBUTE = 0x80AA,
  LIB3MF_WARNING_SLICETRANSFORMATIONPLANAR = 0x80AC,
  LIB3MF_WARNING_INVALID_SLICESEGMENT_VERTEXINDEX = 0x80AF,
  LIB3MF_WARNING_INVALID_SLICEPATH = 0x80B1,
  LIB3MF_WARNING_DUPLICATE_MESHRESOLUTION = 0x80B3,
  LIB3MF_WARNING_INVALID_MESHRESOLUTION = 0x80B4,
  LIB3MF_WARNING_SLICE_ONEVERTEX = 0x80C2,
  LIB3MF_WARNING_SLICE_ONEPOINT = 0x80C3,
  LIB3MF_WARNING_BEAMLATTICECLIPPINGRESOURCENOTDEFINED = 0x8093,
  LIB3MF_WARNING_BEAMLATTICEINVALIDATTRIBUTE = 0x8094,
  LIB3MF_WARNING_BEAMLATTICENODESTOOCLOSE = 0x80BF,
  LIB3MF_WARNING_BEAMLATTICE_INVALID_REPRESENTATIONRESOURCE = 0x80C0,
  LIB3MF_WARNING_BEAMLATTICE_INVALID_OBJECTTYPE = 0x80C1,
  LIB3MF_WARNING_BUILDITEMOBJECT_MUSTNOTBE_OTHER = 0x80BD,
  LIB3MF_WARNING_INVALIDDEFAULTPID = 0x80BC,
  LIB3MF_WARNING_DEFAULTPID_ON_COMPONENTSOBJECT = 0x80BE,
  LIB3MF_WARNING_DUPLICATEPID = 0x80B9,
  LIB3MF_WARNING_DUPLICATEPINDEX = 0x80BA,
};

// One warning of a read: lib3mf's code and its text.
struct LIB3MF_WARNING {
  uint32_t code;
  std::string text;
};

// A lib3mf failure: the library's error code and its last error text.
class ELib3MFException : public std::runtime_error {
public:
  ELib3MFException(uint32_t code, const std::string& message);
  uint32_t getErrorCode() const { return m_code; }
  const std::string& getErrorMessage() const { return m_message; }

private:
  uint32_t m_code;
  std::string m_message;
};

// ---- handle owners ------------------------------------------------------------

// Shared ownership of one lib3mf handle, plus a share of the model it belongs
// to, so a mesh object never outlives its model. Made only by the adapter.
class LIB3MF_HANDLE {
public:
  LIB3MF_HANDLE(std::shared_ptr<void> handle, std::shared_ptr<void> model)
      : m_handle(std::move(handle)), m_model(std::move(model)) {}
  void* handle() const { return m_handle.get(); }
  const std::shared_ptr<void>& model_handle() const { return m_model; }

private:
  std::shared_ptr<void> m_handle;
  std::shared_ptr<void> m_model;
};

// A mesh or components object.
class LIB3MF_OBJECT : public LIB3MF_HANDLE {
public:
  using LIB3MF_HANDLE::LIB3MF_HANDLE;

  uint32_t GetResourceID() const;
  std::string GetName() const;  // UTF-8; empty when unnamed
  void SetName(const std::string& utf8_name);

  LIB3MF_PROPERTY_TYPE GetObjectLevelPropertyType() const;
  // The object's colour: a colour property's colour, or a base material's
  // display colour. False (color untouched) for any other property or none;
  // lib3mf itself would answer opaque white then.
  bool GetObjectLevelColor(sColor& color) const;
  // Gives the object a colour of its own (a colour group written with it).
  void SetObjectLevelColor(const sColor& color);
};

class LIB3MF_MESH_OBJECT : public LIB3MF_OBJECT {
public:
  using LIB3MF_OBJECT::LIB3MF_OBJECT;

  uint32_t GetVertexCount() const;
  uint32_t GetTriangleCount() const;
  sPosition GetVertex(uint32_t index) const;
  sTriangle GetTriangle(uint32_t index) const;
  // All vertices and all triangles in one call each.
  void GetVertices(std::vector<sPosition>& vertices) const;
  void GetTriangleIndices(std::vector<sTriangle>& triangles) const;
  void SetGeometry(const std::vector<sPosition>& vertices, const std::vector<sTriangle>& triangles);
  // The same from plain arrays (an exactly welded mesh), without a copy.
  void SetGeometry(std::span<const std::array<float, 3>> vertices,
                   std::span<const std::array<uint32_t, 3>> triangles);
  // Adds vertices, then triangles over every vertex so far: a mesh given in
  // runs ends as SetGeometry of the whole would make it.
  void AddGeometry(std::span<const std::array<float, 3>> vertices,
                   std::span<const std::array<uint32_t, 3>> triangles);
  // The calling thread's heap readied for lib3mf's records of about so many
  // vertices and triangles, to be added on this thread while it lives
  // (thread_heap.h).
  static std::unique_ptr<HX_READIED_HEAP> ReadyToAdd(std::size_t vertices, std::size_t triangles);
};

class LIB3MF_COMPONENT : public LIB3MF_HANDLE {
public:
  using LIB3MF_HANDLE::LIB3MF_HANDLE;

  bool HasTransform() const;
  sTransform GetTransform() const;
  uint32_t GetObjectResourceID() const;
};

class LIB3MF_COMPONENTS_OBJECT : public LIB3MF_OBJECT {
public:
  using LIB3MF_OBJECT::LIB3MF_OBJECT;

  uint32_t GetComponentCount() const;
  std::shared_ptr<LIB3MF_COMPONENT> GetComponent(uint32_t index) const;
  std::shared_ptr<LIB3MF_COMPONENT> AddComponent(const LIB3MF_OBJECT& object,
                                                 const sTransform& transform);
};

class LIB3MF_BUILD_ITEM : public LIB3MF_HANDLE {
public:
  using LIB3MF_HANDLE::LIB3MF_HANDLE;

  bool HasObjectTransform() const;
  sTransform GetObjectTransform() const;
  uint32_t GetObjectResourceID() const;
};

class LIB3MF_BUILD_ITEM_ITERATOR : public LIB3MF_HANDLE {
public:
  using LIB3MF_HANDLE::LIB3MF_HANDLE;

  bool MoveNext();
  std::shared_ptr<LIB3MF_BUILD_ITEM> GetCurrent() const;
};

// Iterates the mesh objects or the components objects of a model.
class LIB3MF_RESOURCE_ITERATOR : public LIB3MF_HANDLE {
public:
  enum KIND { MESH_OBJECTS, COMPONENTS_OBJECTS };
  LIB3MF_RESOURCE_ITERATOR(std::shared_ptr<void> handle, std::shared_ptr<void> model, KIND kind)
      : LIB3MF_HANDLE(std::move(handle), std::move(model)), m_kind(kind) {}

  bool MoveNext();
  std::shared_ptr<LIB3MF_MESH_OBJECT> GetCurrentMeshObject() const;
  std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> GetCurrentComponentsObject() const;
  // The number of resources of this kind in the model (the position is kept).
  uint32_t Count() const;

private:
  KIND m_kind;
};

struct LIB3MF_METADATA {
  std::string name;   // UTF-8
  std::string value;  // UTF-8
};

class LIB3MF_MODEL : public LIB3MF_HANDLE {
public:
  using LIB3MF_HANDLE::LIB3MF_HANDLE;

  eModelUnit GetUnit() const;
  void SetUnit(eModelUnit unit);

  std::shared_ptr<LIB3MF_BUILD_ITEM_ITERATOR> GetBuildItems() const;
  std::shared_ptr<LIB3MF_RESOURCE_ITERATOR> GetMeshObjects() const;
  std::shared_ptr<LIB3MF_RESOURCE_ITERATOR> GetComponentsObjects() const;

  std::shared_ptr<LIB3MF_MESH_OBJECT> AddMeshObject();
  std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> AddComponentsObject();
  std::shared_ptr<LIB3MF_BUILD_ITEM> AddBuildItem(const LIB3MF_OBJECT& object,
                                                  const sTransform& transform);

  // Metadata in file order. lib3mf 1.8.1 keeps only names of 3MF's known list
  // (Title, Designer, Description, Copyright, LicenseTerms, Rating,
  // CreationDate, ModificationDate, Application): others are dropped on read.
  uint32_t GetMetaDataCount() const;
  LIB3MF_METADATA GetMetaData(uint32_t index) const;
  void AddMetaData(const std::string& utf8_name, const std::string& utf8_value);

  // What lib3mf warned of while LoadModel read the model, in its order.
  const std::vector<LIB3MF_WARNING>& GetReadWarnings() const { return m_read_warnings; }
  void AddReadWarning(LIB3MF_WARNING warning) { m_read_warnings.push_back(std::move(warning)); }

private:
  std::vector<LIB3MF_WARNING> m_read_warnings;
};

// The user data of the progress callback for one load or save: turns lib3mf's
// whole percents into ticks of the host's bar.
struct PROGRESS_DATA {
  int32_t ticks_reported = 0;
  PROGRESS* progress = nullptr;
  // When set and true, lib3mf is asked to stop as for a user break: another
  // thread found the work no longer wanted.
  const std::atomic<bool>* stop = nullptr;

  explicit PROGRESS_DATA(PROGRESS* bar) : progress(bar) {}
  // Adds the ticks from the last percent up to this one. Percents that go
  // back, and lib3mf's -1 ("go on?" only), add nothing; nothing beyond 100.
  void report(int percent);
};

// A written model's file: the bytes lib3mf wrote and the pieces the file
// gets, one after another (a 3MF package's records made classic around
// lib3mf's compressed data, which is not copied).
class LIB3MF_PACKAGE {
public:
  const std::vector<std::string_view>& pieces() const { return m_pieces; }
  std::string bytes() const;

private:
  friend class Lib3mfAdapter;
  std::shared_ptr<const void> m_owner;  // what the pieces lie in
  std::vector<std::string_view> m_pieces;
  // A file begun at m_target's place while the package was written: puts
  // the pieces there; false once done.
  std::string m_target;
  std::function<bool(const std::vector<std::string_view>&)> m_place;
};

// ---- the adapter --------------------------------------------------------------

class Lib3mfAdapter {
public:
  static std::shared_ptr<Lib3mfAdapter> GetInstance();
  // Drops the shared instance (at module unload).
  static void ReleaseInstance();

  // A new empty model.
  static std::shared_ptr<LIB3MF_MODEL> CreateModel();

  // Reads the file at path into a new model, as lib3mf reads it; its
  // warnings become the model's read warnings, undecided (what they mean
  // for an import is the import's to say: mf_3mf_read.h). With a progress
  // bar, lib3mf's percents advance it (about 100 ticks) and a pending user
  // break aborts the read with lib3mf's error.
  std::shared_ptr<LIB3MF_MODEL> LoadModel(std::wstring path, LIB3MF_CONTENT_TYPE type,
                                          PROGRESS* progress);
  // The file of model as bytes in memory, progress and break as for
  // LoadModel. A 3MF package gets classic zip records (lib3mf's ZIP64 ones
  // shut out other readers) unless it needs ZIP64.
  static std::string WriteModel(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS* progress);
  // The same with the callback's data given: its stop ends the write with
  // lib3mf's error, and a second write with the same data advances the bar
  // only beyond the percents the first reported.
  static std::string WriteModel(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS_DATA& progress);
  // The same bytes as a package in pieces, without joining them. With a
  // file, the package's file is begun beside it while lib3mf writes, for
  // PlaceFile to that path to finish (dropped with the package otherwise).
  static LIB3MF_PACKAGE WritePackage(const LIB3MF_MODEL& model, LIB3MF_CONTENT_TYPE type, PROGRESS_DATA& progress,
                                     const std::wstring* file = nullptr);
  // Puts a written model at path as SaveModel does; failures throw
  // ELib3MFException with the system's reason.
  static void PlaceFile(const LIB3MF_PACKAGE& package, const std::wstring& path);
  // Writes model to path: the bytes of WriteModel, written by us beside the
  // target and moved over it only when complete and synced, so a failed or
  // cancelled write (a full disk, a read-only folder or file) leaves an
  // earlier file at path untouched and no partial file; the error's text
  // names the system's reason.
  void SaveModel(std::shared_ptr<LIB3MF_MODEL> model, std::wstring path,
                 LIB3MF_CONTENT_TYPE type, PROGRESS* progress);

  // Text: the host's wide strings hold one character per wchar_t (32 bits
  // here). Malformed input throws std::range_error("bad conversion").
  static std::wstring utf8_to_utf16(const std::string& utf8);
  static std::string utf16_to_utf8(const std::wstring& wide);

  // Millimetres to the unit and back, with the factors of the unit table
  // (inch and foot round: 0.0394 and 0.0033 one way, 25.4 and 304.8 back).
  // An unknown unit leaves the value unchanged.
  static double to_3mf_length(double value, eModelUnit unit);
  static double from_3mf_length(double value, eModelUnit unit);

  // Placements. The linear part is taken as it is; only the translation is a
  // length and is converted with the unit.
  static TRANSFORM3 from_3mf_transform(const sTransform& transform, eModelUnit unit);
  static sTransform to_3mf_transform(const TRANSFORM3& transform, eModelUnit unit);

  // Each byte times the float nearest to 1/255.
  static RGBA_COLOR from_3mf_color(const sColor& color);
  // Channels in [0, 1] to bytes, rounded; a channel outside it (or NaN) throws
  // ELib3MFException with lib3mf's invalid-parameter code and an empty text.
  static sColor FloatRGBAToColor(float red, float green, float blue, float alpha);

private:
  static std::shared_ptr<Lib3mfAdapter> sInstance;
};
