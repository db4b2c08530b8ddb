// mf_keywords.cpp: the keyword table of the import and the export.
#include "zorvex/data_exchange/src/mf_keywords.h"

// Each keyword global stays null until mf_keywords_initialize fills it, so the set-up of
// READ-MANUFACTURING-DATA or WRITE-3MF-DATA must run that before any code here reads one.
LAOBJ* Kid = nullptr;
LAOBJ* Kname = nullptr;
LAOBJ* Kcomponents = nullptr;
LAOBJ* Ktm = nullptr;
LAOBJ* Ktarget = nullptr;
LAOBJ* Ktype = nullptr;
LAOBJ* Kstl = nullptr;
LAOBJ* K3mf = nullptr;
LAOBJ* Kresolution = nullptr;
LAOBJ* Ksurface_reconstruction = nullptr;
LAOBJ* Kplanes = nullptr;
LAOBJ* Kcylinders = nullptr;
LAOBJ* Kfacecount_limit = nullptr;
LAOBJ* Kcolor = nullptr;
LAOBJ* Ktransparency = nullptr;
LAOBJ* Kfacet_count = nullptr;
LAOBJ* Kface_count = nullptr;
LAOBJ* Krepaired_facet_count = nullptr;
LAOBJ* Kdegenerate_facet_count = nullptr;
LAOBJ* Kmeta_data = nullptr;
LAOBJ* Kvalue = nullptr;
LAOBJ* Kbody = nullptr;
LAOBJ* Kwarnings = nullptr;
LAOBJ* Kmesh = nullptr;
LAOBJ* Kaccuracy = nullptr;
LAOBJ* Kbuild = nullptr;
LAOBJ* Kmetadata = nullptr;
LAOBJ* Kresource_objects = nullptr;

// Fills each global from one table, so a new keyword needs both its global above and its row in
// the table.
void mf_keywords_initialize() {
  // Pairs a global's address with its keyword text, so one loop can write every slot without
  // naming each global.
  struct KEY {
    LAOBJ** slot;
    const char* name;
  };
  // The import's in the order its description lists them, then the export's.
  static const KEY keys[] = {
      {&Ktm, "TM"},
      {&Ktarget, "TARGET"},
      {&Kid, "ID"},
      {&Kcomponents, "COMPONENTS"},
      {&Kname, "NAME"},
      {&Ktype, "TYPE"},
      {&Kstl, "STL"},
      {&K3mf, "3MF"},
      {&Kresolution, "RESOLUTION"},
      {&Ksurface_reconstruction, "SURFACE-RECONSTRUCTION"},
      {&Kplanes, "PLANES"},
      {&Kcylinders, "CYLINDERS"},
      {&Kfacecount_limit, "FACECOUNT-LIMIT"},
      {&Kcolor, "COLOR"},
      {&Ktransparency, "TRANSPARENCY"},
      {&Kfacet_count, "FACET-COUNT"},
      {&Kface_count, "FACE-COUNT"},
      {&Krepaired_facet_count, "REPAIRED-FACET-COUNT"},
      {&Kdegenerate_facet_count, "DEGENERATE-FACET-COUNT"},
      {&Kmeta_data, "META-DATA"},
      {&Kvalue, "VALUE"},
      {&Kbody, "BODY"},
      {&Kwarnings, "WARNINGS"},
      {&Kmesh, "MESH"},
      {&Kbuild, "BUILD"},
      {&Kmetadata, "METADATA"},
      {&Kresource_objects, "RESOURCE-OBJECTS"},
      {&Kaccuracy, "ACCURACY"},
  };
  // Writes make_keyword's result for each row into the global that row points at; a global left
  // out of the table keeps its null.
  for (const KEY& k : keys) *k.slot = make_keyword(k.name);
}
