# lib3mf 1.8.1 as Debian packages it: flat C interface, link with -l3MF.
find_path(LIB3MF_INCLUDE_DIR Model/COM/NMR_DLLInterfaces.h PATH_SUFFIXES lib3mf REQUIRED)
find_library(LIB3MF_LIBRARY NAMES 3MF REQUIRED)
add_library(lib3mf::lib3mf UNKNOWN IMPORTED)
set_target_properties(lib3mf::lib3mf PROPERTIES
  IMPORTED_LOCATION ${LIB3MF_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIB3MF_INCLUDE_DIR})
