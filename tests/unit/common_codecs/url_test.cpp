#include "common/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(QueryParse, KeepsFirstValuesAndSkipsMalformedPairs) {
  struct Case {
    std::string raw;
    std::string key;
    std::optional<std::string> value;  // nothing: key absent
  };
  const Case cases[] = {
      {"a=1&a=2", "a", "1"},
      {"q=a+b", "q", "a b"},
      {"q=%41%2b%2B%20", "q", "A++ "},
      {"v=Zm9v%2BYg%3D%3D", "v", "Zm9v+Yg=="},
      {"q=a=b", "q", "a=b"},
      {"k", "k", ""},
      {"k=", "k", ""},
      {"a%20b=c", "a b", "c"},
      {"&&x=1&", "x", "1"},
      {"q=%zz&r=1", "q", std::nullopt},
      {"q=%zz&r=1", "r", "1"},
      {"q=%4", "q", std::nullopt},
      {"q%zz=1", "q", std::nullopt},
      {"a=1;b=2&c=3", "a", std::nullopt},
      {"a=1;b=2&c=3", "b", std::nullopt},
      {"a=1;b=2&c=3", "c", "3"},
      {"=v&k=1", "", std::nullopt},
      {"a=bad%&a=good", "a", "good"},
      {"", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    const Query query = Query::Parse(c.raw);
    EXPECT_EQ(query.Has(c.key), c.value.has_value()) << c.raw << " key " << c.key;
    EXPECT_EQ(query.Get(c.key), c.value.value_or("")) << c.raw << " key " << c.key;
  }
}

TEST(Origin, IsSchemeAndHostOfTextsThatParse) {
  struct Case {
    std::string text;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://a.b:8080/x?y", "https://a.b:8080"},
      {"HTTP://Example.com/path", "http://Example.com"},
      {"http://user:p%40ss@host.com/", "http://host.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[fe80::1%25en0]:80/", "http://[fe80::1%25en0]:80"},
      {"http://ex\xc3\xa4mple.com/", "http://ex\xc3\xa4mple.com"},
      {"http://a.b:/", "http://a.b:"},
      {"http:///x", "http://"},
      {"//host.com/x", "://host.com"},
      {"", "://"},
      {"/path/only?x=1", "://"},
      {"relative/path", "://"},
      {"mailto:x@y", "mailto://"},
      {"http://a.b/x#frag", "http://a.b"},
      // Texts that do not parse.
      {"http://a.b/\n", std::nullopt},
      {"http://a.b/\x7f", std::nullopt},
      {std::string("http://a.b/\0", 12), std::nullopt},
      {"1http://x", std::nullopt},
      {":foo", std::nullopt},
      {"_x:y/z", std::nullopt},
      {"http://a.b:80x/", std::nullopt},
      {"http://a.b/%zz", std::nullopt},
      {"http://a.b/x#%zz", std::nullopt},
      {"http://a b.com/", std::nullopt},
      {"http://%41.com/", std::nullopt},
      {"http://a{b}.com/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://us er@host.com/", std::nullopt},
      {"http://user%zz@host.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Origin(c.text), c.origin) << c.text;
}

TEST(Escape, QueryEscapeKeepsUnreservedAndWritesSpaceAsPlus) {
  EXPECT_EQ(QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(QueryEscape("a b&c=d/e?f#g+h%"), "a+b%26c%3Dd%2Fe%3Ff%23g%2Bh%25");
  EXPECT_EQ(QueryEscape("Zm9v+Yg=="), "Zm9v%2BYg%3D%3D");
  EXPECT_EQ(QueryEscape("\xc3\xa9\n"), "%C3%A9%0A");
  EXPECT_EQ(Query::Parse("v=" + QueryEscape("a+b c&d=\xff")).Get("v"), "a+b c&d=\xff");
}

TEST(Escape, PathEscapeKeepsExactlyTheSegmentSet) {
  EXPECT_EQ(PathEscape("aZ09-_.~$&+:=@"), "aZ09-_.~$&+:=@");
  EXPECT_EQ(PathEscape("a b/c;d,e?f#g%h\"i"), "a%20b%2Fc%3Bd%2Ce%3Ff%23g%25h%22i");
  EXPECT_EQ(PathEscape("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace common
