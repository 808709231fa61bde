#pragma once
// One document that holds a little of everything the structural comparison
// judges: pages with boxes, rotation and a user unit, content and resources
// (fonts with embedded font files, images, an image mask, forms, graphics
// states), annotations (links with destinations and actions, a highlight
// with QuadPoints and an appearance, a widget), named destinations, an
// outline, a tagged structure tree with its parent tree and an object
// reference, optional content, an embedded file, an article thread with a
// bead on two pages, a JPEG image, page labels, metadata and document
// information with dates. Every object is reachable, so a rewrite keeps
// them all.
#include <string>

namespace media_compression::testing {

std::string allFeaturesDocument();

}  // namespace media_compression::testing
