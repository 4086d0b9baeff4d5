#include "addelivery/ad/vast_impression.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

namespace addelivery::ad {
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool Named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// Adds the tracker to one InLine or Wrapper; false when `ad` is neither.
bool AddTo(xmlDoc* doc, xmlNode* ad, const std::string& url) {
  if (!Named(ad, "InLine") && !Named(ad, "Wrapper")) return false;
  xmlNode* last_impression = nullptr;
  xmlNode* creatives = nullptr;
  for (xmlNode* child = ad->children; child; child = child->next) {
    if (Named(child, "Impression")) last_impression = child;
    if (Named(child, "Creatives") && !creatives) creatives = child;
  }
  xmlNode* impression = xmlNewDocNode(doc, nullptr, X("Impression"), nullptr);
  xmlNodeAddContentLen(impression, X(url.c_str()), static_cast<int>(url.size()));
  if (last_impression) {
    xmlAddNextSibling(last_impression, impression);
  } else if (creatives) {
    xmlAddPrevSibling(creatives, impression);
  } else {
    xmlAddChild(ad, impression);
  }
  return true;
}

}  // namespace

std::optional<std::string> AddVastImpression(std::string_view vast, std::string_view url) {
  if (vast.empty() || vast.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // No network, no external entities, no DTD loading.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(vast.data(), static_cast<int>(vast.size()), nullptr, nullptr, options));
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!Named(root, "VAST")) return std::nullopt;

  const std::string address(url);
  bool added = false;
  for (xmlNode* ad = root->children; ad; ad = ad->next) {
    if (!Named(ad, "Ad")) continue;
    for (xmlNode* kind = ad->children; kind; kind = kind->next) added = AddTo(doc.get(), kind, address) || added;
  }
  if (!added) return std::nullopt;

  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &buffer, &size, "UTF-8");
  if (!buffer) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  xmlFree(buffer);
  return text;
}

}  // namespace addelivery::ad
