// fuzz_input.cpp: the shared pieces of the fuzz harnesses (fuzz_input.h).
#include "fuzz_input.h"

#include "../zorvex/data_exchange/test_files.h"

#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

std::wstring fuzz_file(const uint8_t* data, std::size_t size, const char* extension) {
  // Each call rewrites this one scratch file; trunc drops the bytes of a longer earlier input.
  const std::string path = scratch_path(std::string("fuzz") + extension);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return wide(path);
}

std::string fuzz_package(const uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> parts;
  std::string name = "3D/3dmodel.model";
  std::size_t at = 0, body = 0;
  bool named = false;
  // Text before the first mark becomes 3D/3dmodel.model only when it is not empty; a named part is
  // kept even when it is empty.
  auto close_part = [&](std::size_t end) {
    if (named || end > body) parts.emplace_back(name, std::string(in.substr(body, end - body)));
  };
  while (at < in.size()) {
    std::size_t eol = in.find('\n', at);
    if (eol == std::string_view::npos) eol = in.size();
    const std::string_view line = in.substr(at, eol - at);
    // At least 8 characters, so the name's substring cannot underflow: "==> <==" is 7 and is no
    // mark, its two spaces being one.
    if (line.size() >= 8 && line.starts_with("==> ") && line.ends_with(" <==")) {
      // Example: "abc\n==> x <==\ndef" closes the model at 3 as "abc", then closes x from 14 to 17
      // as "def".
      close_part(at > body && in[at - 1] == '\n' ? at - 1 : at);  // the line end before the mark is the mark's
      name = std::string(line.substr(4, line.size() - 8));
      named = true;
      // A mark on the last line without a line end has eol equal to the size; the clamp keeps body
      // within the input, giving an empty part.
      body = std::min(eol + 1, in.size());
    }
    at = eol + 1;
  }
  close_part(in.size());

  auto given = [&](const std::string& part) {
    for (const auto& p : parts)
      if (p.first == part) return true;
    return false;
  };
  std::vector<std::pair<std::string, std::string>> entries;
  // Defaults are added only for the parts the input leaves out, and they go before the given
  // parts; a name given twice stays twice.
  if (!given("[Content_Types].xml"))
    entries.emplace_back("[Content_Types].xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                         "<Default Extension=\"model\" "
                         "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>");
  if (!given("_rels/.rels"))
    entries.emplace_back("_rels/.rels",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                             relationship_xml("/3D/3dmodel.model", kModelRelationshipType) + "</Relationships>");
  entries.insert(entries.end(), parts.begin(), parts.end());
  return zip_archive(entries);
}
