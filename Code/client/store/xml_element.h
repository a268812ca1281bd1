// Element texts as the store reads and writes them. Nothing here recurses:
// a file may nest elements as deep as its size allows, and the library's
// own removal of a subtree recurses once per level, so subtrees are taken
// apart leaves first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace client {

// Calls visit for every text node (PCDATA, CDATA) inside top, at any depth,
// in document order. visit may change a node's value, not the tree.
void ForEachTextNode(pugi::xml_node top, const std::function<void(pugi::xml_node)>& visit);

// All text inside the element, in document order (what a DOM calls its text).
std::string ElementText(pugi::xml_node element);

// Replaces everything inside the element by the text (nothing for "").
void SetElementText(pugi::xml_node element, std::string_view text);

// Appends a child element holding text to parent, after taking out blank
// text the parent held (whitespace another writer laid out), so the saved
// file keeps an element a line.
pugi::xml_node AppendElement(pugi::xml_node parent, const char* name, std::string_view text = {});

// Takes node and everything inside it out of its parent.
void RemoveNode(pugi::xml_node node);

// Removes every element more than maxDepth levels below root (the
// document's root element is level 1), with all it holds; the number of
// elements removed.
size_t DropElementsDeeperThan(pugi::xml_node root, size_t maxDepth);

}  // namespace client
