// module_setup.h: the set-up function of each subsystem, in the order
// init_load_init calls them. Only the module entry includes this: no
// subsystem reaches another's set-up, and the subsystem libraries that tests
// link stay free of the whole module.
#pragma once

void mfgeo_intialize();
void reverse_engineering_lisp_initialize();
void mf_data_exchange_initialize();
void mesh_analysis_lisp_initialize();
