// Cuts a message into lines and routes each line to the part it belongs to.
// Bodies are not copied: a part keeps the byte range of its body lines in the
// message buffer, which the whole tree shares.
#include <cstring>

#include "mail/AtomicFile.h"
#include "mail/MimePart.h"

namespace brevilo {

TArchiveMemberReader TMimePartBuilder::DefaultArchiveReader;

TMimePartBuilder::TMimePartBuilder(TMimePart& root) : ArchiveReader(DefaultArchiveReader), Root(root) {
  Root.Clear();
}

bool TMimePartBuilder::BuildFromFile(const std::string& path) {
  Root.Clear();
  std::string bytes;
  if (ReadWholeFile(path, bytes)) {
    Parse(std::move(bytes));
    return true;
  }
  if (ArchiveReader) return BuildFromArchive(path);
  return false;
}

bool TMimePartBuilder::BuildFromArchive(const std::string& memberName) {
  Root.Clear();
  if (!ArchiveReader) return false;
  std::string bytes;
  if (!ArchiveReader(memberName, bytes) || bytes.empty()) return false;
  Parse(std::move(bytes));
  return true;
}

void TMimePartBuilder::Parse(const char* buffer, size_t size) {
  if (buffer == nullptr) size = 0;
  Parse(std::string(buffer ? buffer : "", size));
}

// A NUL is a byte like any other here: UTF-16 text sent as 8bit or binary is
// full of them.
void TMimePartBuilder::Parse(std::string bytes) {
  Root.Clear();
  BoundaryStack.clear();
  source_ = std::make_shared<const std::string>(std::move(bytes));
  Root.source_ = source_;
  partCount_ = 1;

  const char* data = source_->data();
  const size_t n = source_->size();
  size_t pos = 0;
  while (pos < n) {
    size_t end = pos;
    while (end < n && data[end] != '\r' && data[end] != '\n') ++end;
    size_t next = end;
    if (next < n) next += (data[next] == '\r' && next + 1 < n && data[next + 1] == '\n') ? 2 : 1;
    LineStep(std::string_view(data + pos, end - pos), next);
    pos = next;
  }
  BoundaryStack.clear();
}

void TMimePartBuilder::LineStep(std::string_view line, size_t lineEnd) {
  if (BoundaryStack.empty()) {
    AddLine(Root, line, lineEnd);
    return;
  }
  TOpenMultipart& top = BoundaryStack.back();
  const std::string& marker = top.Marker;
  if (line.size() >= marker.size() && line.compare(0, marker.size(), marker) == 0) {
    if (line.size() == marker.size()) {
      if (partCount_ < MaxParts) {
        auto child = std::make_unique<TMimePart>();
        child->source_ = source_;
        top.Part->children_.push_back(std::move(child));
        ++partCount_;
        return;
      }
    } else if (line.size() == marker.size() + 2 && line.substr(marker.size()) == "--") {
      BoundaryStack.pop_back();
      return;
    }
  }
  // Ordinary line; text before the first boundary has no part and is dropped.
  auto& children = top.Part->children_;
  if (!children.empty()) AddLine(*children.back(), line, lineEnd);
}

void TMimePartBuilder::AddLine(TMimePart& part, std::string_view line, size_t lineEnd) {
  switch (part.kind_) {
    case TMimeContentKind::None:
      if (!line.empty()) {
        if (part.Header.size() < MaxHeaderLines)
          part.Header.emplace_back(line);
        else
          ++part.headerLinesDropped_;
        return;
      }
      {
        std::string boundary = part.Boundary();
        if (!boundary.empty() && BoundaryStack.size() < MaxDepth) {
          part.kind_ = TMimeContentKind::Children;
          BoundaryStack.push_back({"--" + boundary, &part});
        } else {
          part.kind_ = TMimeContentKind::Body;
          part.bodyBegin_ = part.bodyEnd_ = lineEnd;
        }
      }
      return;
    case TMimeContentKind::Body:
      // Body lines of a part are always contiguous, so the range just grows.
      part.bodyEnd_ = lineEnd;
      return;
    case TMimeContentKind::Children:
      return;  // epilogue of a closed multipart
  }
}

}  // namespace brevilo
