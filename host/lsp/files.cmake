# The host's Lisp libraries, in load order: packages first.
set(HOST_LSP_FILES
  ${CMAKE_CURRENT_LIST_DIR}/packages.lsp
  ${CMAKE_CURRENT_LIST_DIR}/toplevel.lsp
  ${CMAKE_CURRENT_LIST_DIR}/frame2.lsp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_runtime.lsp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_panel.lsp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_generator.lsp
  ${CMAKE_CURRENT_LIST_DIR}/geometry.lsp
  ${CMAKE_CURRENT_LIST_DIR}/ulx_strings.lsp
  ${CMAKE_CURRENT_LIST_DIR}/entities.lsp
  ${CMAKE_CURRENT_LIST_DIR}/model.lsp
  ${CMAKE_CURRENT_LIST_DIR}/services.lsp
  ${CMAKE_CURRENT_LIST_DIR}/persistent.lsp
  ${CMAKE_CURRENT_LIST_DIR}/customization.lsp
  ${CMAKE_CURRENT_LIST_DIR}/ui.lsp
  ${CMAKE_CURRENT_LIST_DIR}/file_manager.lsp
)
