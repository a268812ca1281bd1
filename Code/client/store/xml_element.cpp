/*
 * Walks and edits a pugixml tree without recursion. ForEachTextNode and DropElementsDeeperThan
 * move by first-child, next-sibling and parent links, and NextOutside climbs out of finished
 * subtrees. RemoveNode takes a subtree apart leaves first, so each library removal is handed a
 * node with no children. ElementText joins the text nodes the walk finds. SetElementText clears an
 * element through RemoveNode and then adds one PCDATA node, and AppendElement first strips blank
 * PCDATA children of the parent.
 */
#include "client/store/xml_element.h"

#include <vector>

namespace client {
namespace {

bool IsText(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The node after n in document order that is still inside top, skipping
// what n holds; none at the end of top.
pugi::xml_node NextOutside(pugi::xml_node n, pugi::xml_node top) {
  while (n != top && !n.next_sibling()) n = n.parent();
  // Climbs while the current node is the last of its siblings; reaching top means the walk is
  // over, so a null node ends the caller's loop.
  return n == top ? pugi::xml_node() : n.next_sibling();
}

void RemoveChildren(pugi::xml_node element) {
  while (pugi::xml_node child = element.first_child()) RemoveNode(child);
}

}  // namespace

void ForEachTextNode(pugi::xml_node top, const std::function<void(pugi::xml_node)>& visit) {
  pugi::xml_node n = top.first_child();
  while (n) {
    if (IsText(n)) {
      visit(n);
    } else if (n.type() == pugi::node_element && n.first_child()) {
      // Descends into a non-empty element before moving on, which gives document order; empty
      // elements and other node kinds are stepped past.
      n = n.first_child();
      continue;
    }
    n = NextOutside(n, top);
  }
}

std::string ElementText(pugi::xml_node element) {
  std::string text;
  ForEachTextNode(element, [&text](pugi::xml_node node) { text += node.value(); });
  return text;
}

void SetElementText(pugi::xml_node element, std::string_view text) {
  RemoveChildren(element);
  // An empty text adds no node, so the element is left with no children at all.
  if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

pugi::xml_node AppendElement(pugi::xml_node parent, const char* name, std::string_view text) {
  std::vector<pugi::xml_node> blanks;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_pcdata && IsBlank(child.value())) blanks.push_back(child);
  }
  // Blanks are collected first and removed afterwards, so the children loop never stands on a node
  // that is being removed.
  for (pugi::xml_node blank : blanks) parent.remove_child(blank);
  pugi::xml_node element = parent.append_child(name);
  SetElementText(element, text);
  return element;
}

void RemoveNode(pugi::xml_node node) {
  if (!node) return;
  // Down to a leaf, remove it, one level up, and again: every node is
  // passed twice at most, and the library removes only leaves.
  pugi::xml_node n = node;
  for (;;) {
    while (pugi::xml_node child = n.first_child()) n = child;
    // Back at node means every descendant is gone; only node itself is left to detach from its
    // parent.
    if (n == node) break;
    pugi::xml_node parent = n.parent();
    parent.remove_child(n);
    n = parent;
  }
  node.parent().remove_child(node);
}

size_t DropElementsDeeperThan(pugi::xml_node root, size_t maxDepth) {
  size_t dropped = 0;
  pugi::xml_node n = root;
  size_t depth = 0;
  for (;;) {
    // At the limit, element children are removed and counted one each (their own descendants are
    // not counted), while text and other node kinds stay.
    if (depth == maxDepth) {
      for (pugi::xml_node child = n.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element) {
          RemoveNode(child);
          ++dropped;
        }
        child = next;
      }
    } else if (pugi::xml_node child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    // Climbs out of finished subtrees while keeping depth in step with the level of n.
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == root) return dropped;
    n = n.next_sibling();
  }
}

}  // namespace client
