// Extended XMP: how a packet too large for one JPEG segment is kept in a JPEG file. The main
// packet stays in the standard XMP segment and names the rest by a GUID (xmpNote:HasExtendedXMP,
// the MD5 digest of the rest as 32 upper-case hexadecimal digits); the rest, a packet of its own
// without the packet wrapper, follows in further APP1 segments, each carrying the GUID, the rest's
// full length and the offset of its portion.
//
// Here the packets are text: the rest is joined into the main packet as further rdf:Description
// elements (which every XMP reader merges), and a packet is split by moving its largest
// properties out. Pure functions on bounded input; any thread.
#pragma once

#include <cstddef>
#include <string>

// Signature of an extension segment's payload, with its NUL: 35 bytes.
constexpr char kXmpExtensionPrefix[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kXmpExtensionPrefixBytes = sizeof(kXmpExtensionPrefix);
// GUID, full length (u32 big-endian) and offset (u32 big-endian) after the signature.
constexpr size_t kXmpExtensionHeaderBytes = kXmpExtensionPrefixBytes + 32 + 8;
// Bytes of the rest in one segment, as the packets' other writers portion it.
constexpr size_t kXmpExtensionPortionBytes = 65400;

// The MD5 digest of the bytes as 32 upper-case hexadecimal digits.
std::string Md5HexUpper(const std::string& bytes);

// The GUID the main packet's HasExtendedXMP property names (attribute or element); empty when it
// names none or not one of 32 hexadecimal digits.
std::string ExtendedXmpGuidOf(const std::string& mainPacket);

// The main packet with the rest's descriptions joined into its rdf:RDF (each keeping the namespace
// declarations it was written under) and its HasExtendedXMP property gone. False, *joined
// untouched, when either packet has no rdf:RDF element to take them from or give them to, or the
// joined packet would pass `limit` bytes.
bool JoinExtendedXmp(const std::string& mainPacket, const std::string& extended, size_t limit, std::string* joined);

// Splits a packet whose text passes mainLimit bytes: its largest properties (elements or
// attributes of its descriptions) move to the rest until the main packet, with the HasExtendedXMP
// property naming the rest, stays within mainLimit. False when the packet has no rdf:RDF element
// or cannot be brought within the limit.
bool SplitExtendedXmp(const std::string& packet, size_t mainLimit, std::string* mainPacket, std::string* extended);
