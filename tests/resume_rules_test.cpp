// The rules that decide, from answer heads alone, whether a cut picture may
// be continued and whether an answer is exactly its rest.
#include <gtest/gtest.h>

#include "web/picture_resume.h"

namespace velmora {
namespace {

ResponseHead head_of(std::string_view raw) { return parse_response_head(raw); }

TEST(ResumeRules, ACutPictureMayBeContinuedOnlyByARangeAndAValidator) {
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t stored;
    std::optional<PictureResume> expected;
  };
  const Case cases[] = {
      {"a strong ETag", good + "ETag: \"v1\"\r\n", 400, PictureResume{400, 1000, "\"v1\"", true}},
      {"a date only", good + "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n", 400,
       PictureResume{400, 1000, "Mon, 14 Dec 2026 10:00:00 GMT", false}},
      {"a weak ETag gives way to the date", good + "ETag: W/\"v1\"\r\nLast-Modified: x\r\n", 1,
       PictureResume{1, 1000, "x", false}},
      {"a weak ETag alone", good + "ETag: W/\"v1\"\r\n", 400, std::nullopt},
      {"no validator", good, 400, std::nullopt},
      {"no byte ranges", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: \"v1\"\r\n", 400, std::nullopt},
      {"ranges of another unit", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nAccept-Ranges: none\r\nETag: \"v\"\r\n",
       400, std::nullopt},
      {"no declared length", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n", 400, std::nullopt},
      {"chunked", good + "ETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n", 400, std::nullopt},
      {"a 206 is not a first answer", "HTTP/1.1 206 Partial\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\n", 400,
       std::nullopt},
      {"nothing stored", good + "ETag: \"v1\"\r\n", 0, std::nullopt},
      {"everything stored", good + "ETag: \"v1\"\r\n", 1000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resume_after_cut(head_of(c.head), c.stored), c.expected) << c.name;
}

TEST(ResumeRules, OnlyExactlyTheRestContinuesThePicture) {
  const PictureResume by_tag{400, 1000, "\"v1\"", true};
  const PictureResume by_date{400, 1000, "Mon, 14 Dec 2026 10:00:00 GMT", false};
  const std::string rest =
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 600\r\nContent-Range: bytes 400-999/1000\r\n";
  struct Case {
    const char* name;
    std::string head;
    const PictureResume& resume;
    bool continues;
  };
  const Case cases[] = {
      {"the rest, same tag", rest + "ETag: \"v1\"\r\n", by_tag, true},
      {"the rest, no tag named", rest, by_tag, true},
      {"the rest, same date", rest + "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n", by_date, true},
      {"another tag", rest + "ETag: \"v2\"\r\n", by_tag, false},
      {"another date", rest + "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n", by_date, false},
      {"a 200", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", by_tag, false},
      {"another start", "HTTP/1.1 206 Partial\r\nContent-Length: 601\r\nContent-Range: bytes 399-999/1000\r\n", by_tag,
       false},
      {"not to the end", "HTTP/1.1 206 Partial\r\nContent-Length: 500\r\nContent-Range: bytes 400-899/1000\r\n", by_tag,
       false},
      {"another whole", "HTTP/1.1 206 Partial\r\nContent-Length: 600\r\nContent-Range: bytes 400-999/2000\r\n", by_tag,
       false},
      {"an unknown whole", "HTTP/1.1 206 Partial\r\nContent-Length: 600\r\nContent-Range: bytes 400-999/*\r\n", by_tag,
       false},
      {"a length that disagrees",
       "HTTP/1.1 206 Partial\r\nContent-Length: 599\r\nContent-Range: bytes 400-999/1000\r\n", by_tag, false},
      {"no Content-Range", "HTTP/1.1 206 Partial\r\nContent-Length: 600\r\n", by_tag, false},
      {"chunked", rest + "Transfer-Encoding: chunked\r\n", by_tag, false},
      {"a 416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n", by_tag, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_the_rest(head_of(c.head), c.resume), c.continues) << c.name;
}

}  // namespace
}  // namespace velmora
