// body_text.h: a body as text, for tests and a person at the terminal
// (FORMVANE::BODY-TEXT): its shells and subshells (the module's facet sets)
// in scan order with their own face counts, then the faces that carry a
// colour of their own, by their positions in the body's face scan.
// Not here: geometry, loops, edges; the text names no addresses, so two
// runs over equal bodies give equal texts.
#pragma once

#include <string>

class BODY;

// One line per shell ("shell 1: 160 faces"), its subshells below it indented
// two blanks per level ("  subshell 1: 32 faces", numbered among their
// siblings), then one line per run of faces that follow each other in the
// scan with one own colour ("faces 160-191: colour 16776960", "face 7: colour
// 255", the colour as 0xRRGGBB in decimal).
std::string body_text(const BODY& body);
