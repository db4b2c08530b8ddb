// mf_keywords.h: the keywords of the import description and of the 3MF
// export's model description, one table for both (:ID, :NAME and
// :COMPONENTS mean the same in each).
// Callers: READ-MANUFACTURING-DATA and WRITE-3MF-DATA, whose set-up makes
// them; keywords are interned, so the collector keeps them.
#pragma once

#include "host/lisp/runtime/lisp.h"

// Shared.
extern LAOBJ* Kid;
extern LAOBJ* Kname;
extern LAOBJ* Kcomponents;
// The import's arguments and description.
extern LAOBJ* Ktm;
extern LAOBJ* Ktarget;
extern LAOBJ* Ktype;
extern LAOBJ* Kstl;
extern LAOBJ* K3mf;
extern LAOBJ* Kresolution;
extern LAOBJ* Ksurface_reconstruction;
extern LAOBJ* Kplanes;
extern LAOBJ* Kcylinders;
extern LAOBJ* Kfacecount_limit;
extern LAOBJ* Kcolor;
extern LAOBJ* Ktransparency;
extern LAOBJ* Kfacet_count;
extern LAOBJ* Kface_count;
extern LAOBJ* Krepaired_facet_count;
extern LAOBJ* Kdegenerate_facet_count;
extern LAOBJ* Kmeta_data;
extern LAOBJ* Kvalue;
extern LAOBJ* Kbody;
extern LAOBJ* Kwarnings;
// The export's arguments and model description.
extern LAOBJ* Kmesh;
extern LAOBJ* Kaccuracy;  // a part's (distance angle), which the save adds
extern LAOBJ* Kbuild;
extern LAOBJ* Kmetadata;
extern LAOBJ* Kresource_objects;

// Makes every keyword above; a second call changes nothing.
void mf_keywords_initialize();
