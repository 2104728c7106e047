// Attributes of XML nodes, read for the framework's modules.
#include <string>

#include "TALVO/TALVOCore.h"

#if defined(TALVO_WITH_TINYXML)
#include <tinyxml.h>
#endif

namespace TALVO {

#if defined(TALVO_WITH_TINYXML)

int32_t CXpathUtils::getAttribute(TiXmlNode* node, const std::wstring& name, std::wstring& value) {
    if (node == nullptr) {
        return -1;
    }
    const TiXmlElement* element = node->ToElement();
    if (element == nullptr) {
        return -1;
    }
    // TinyXML holds UTF-8 text.
    const char* text = element->Attribute(CStringUtils::WStringToString(name).c_str());
    if (text == nullptr) {
        return -1;
    }
    value = CStringUtils::StringToWString(text);
    return 0;
}

#else

// Built without an XML parser: no node can be looked into, so no attribute is ever found.
int32_t CXpathUtils::getAttribute(TiXmlNode* /*node*/, const std::wstring& /*name*/,
                                  std::wstring& /*value*/) {
    return -1;
}

#endif

}  // namespace TALVO
