// The XML parser behind the extractor: libxml2's SAX interface, configured for untrusted input.

#include "VoxtaneSpeechProvider/SSML/SSMLTextExtractor.h"

#include <climits>
#include <memory>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace voxtane {
namespace {

// Character data beyond this ends the parse: far more than any utterance, and a stop for
// entity expansion that multiplies a small document into gigabytes.
constexpr size_t kCharacterDataLimit = 4u << 20;

struct ParseState {
    SSMLTextExtractor& delegate;
    size_t characterBytes = 0;
};

ParseState& stateOf(void* context)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    return *static_cast<ParseState*>(parser->_private);
}

SSMLTextExtractor& extractorOf(void* context)
{
    return stateOf(context).delegate;
}

std::string_view view(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Without namespace processing the delegate sees qualified names ("prefix:name").
std::string qualifiedName(const xmlChar* localName, const xmlChar* prefix)
{
    std::string name;
    if (prefix) {
        name.append(view(prefix));
        name.push_back(':');
    }
    name.append(view(localName));
    return name;
}

void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                  const xmlChar* /*uri*/, int /*namespaceCount*/, const xmlChar** /*namespaces*/,
                  int attributeCount, int /*defaultedCount*/, const xmlChar** attributes)
{
    SSMLTextExtractor::Attributes map;
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    for (int index = 0; index < attributeCount; ++index) {
        const xmlChar** entry = attributes + index * 5;
        std::string value(reinterpret_cast<const char*>(entry[3]),
                          static_cast<size_t>(entry[4] - entry[3]));
        map.insert_or_assign(qualifiedName(entry[0], entry[1]), std::move(value));
    }
    extractorOf(context).didStartElement(qualifiedName(localName, prefix), map);
}

void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                const xmlChar* /*uri*/)
{
    extractorOf(context).didEndElement(qualifiedName(localName, prefix));
}

void characters(void* context, const xmlChar* text, int length)
{
    ParseState& state = stateOf(context);
    state.characterBytes += static_cast<size_t>(length);
    if (state.characterBytes > kCharacterDataLimit) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    state.delegate.foundCharacters(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
}

// Entity declarations of the document are dropped, so that a reference to one is undefined and
// ends the parse: an external entity would read a file or a URL, and nested internal ones can
// multiply a small document into gigabytes. The predefined entities and character references
// stay.
void entityDeclaration(void* /*context*/, const xmlChar* /*name*/, int /*type*/,
                       const xmlChar* /*publicId*/, const xmlChar* /*systemId*/,
                       xmlChar* /*content*/)
{
}

xmlEntityPtr noEntity(void* /*context*/, const xmlChar* /*name*/)
{
    return nullptr;
}

xmlParserInputPtr refuseExternal(void* /*context*/, const xmlChar* /*publicId*/,
                                 const xmlChar* /*systemId*/)
{
    return nullptr;
}

void externalSubset(void* /*context*/, const xmlChar* /*name*/, const xmlChar* /*externalId*/,
                    const xmlChar* /*systemId*/)
{
}

// The first error ends the parse, as the platform parser does; warnings do not.
void parseError(void* context, xmlErrorPtr error)
{
    if (error && error->level >= XML_ERR_ERROR && context)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

struct DocumentDeleter {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};

} // namespace

void parseSSML(std::string_view utf8, SSMLTextExtractor& delegate)
{
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX))
        return;
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser)
        return;
    xmlSAXHandler* handler = parser->sax;
    xmlSAXVersion(handler, 2);
    handler->startElementNs = startElement;
    handler->endElementNs = endElement;
    handler->characters = characters;
    handler->ignorableWhitespace = characters;
    // CDATA sections are character data too.
    handler->cdataBlock = characters;
    handler->entityDecl = entityDeclaration;
    handler->getEntity = noEntity;
    handler->getParameterEntity = noEntity;
    handler->resolveEntity = refuseExternal;
    handler->externalSubset = externalSubset;
    handler->serror = parseError;
    handler->error = nullptr;
    handler->warning = nullptr;
    ParseState state{delegate};
    parser->_private = &state;

    // No DTDLOAD, no NOENT, NONET.
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlCtxtReadMemory(parser.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr,
                          "UTF-8", XML_PARSE_NONET));
}

} // namespace voxtane
