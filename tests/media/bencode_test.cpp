// The bencode tree: key order of dictionaries, the encoding, and the strict
// reader used to check a written torrent.
#include <gtest/gtest.h>

#include "media/Bencode.h"

TEST(Bencode, DictionaryKeepsByteOrderAndEncodes)
{
    BValue root;
    // The explicit length 2 keeps the zero byte, at which a plain C string would end.
    root.Add("info").Add("pieces").SetString(std::string("\x00\xff", 2));
    root.Add("announce").SetString("http://t/a");
    root.Add("\xe9t\xe9").SetInteger(-5);  // a byte above 0x7f sorts after ASCII
    root.Add("creation date").SetInteger(0);
    BValue& list = root.Add("files");
    list.SetList();
    list.Add().SetString("");
    using namespace std::string_literals;
    // The s suffix keeps the zero byte in the expected text. The literal is split after \xff
    // because the e that follows would otherwise be read as another hex digit.
    EXPECT_EQ(root.Encode(), "d8:announce10:http://t/a13:creation datei0e5:filesl0:e4:infod6:pieces2:\x00\xff"
                             "e3:\xe9t\xe9i-5ee"s);
    BValue back;
    std::string error;
    ASSERT_TRUE(BDecode(root.Encode(), back, &error)) << error;
    EXPECT_EQ(back.Encode(), root.Encode());
    ASSERT_NE(back.Find("files"), nullptr);
    EXPECT_EQ(back.Find("files")->kind(), BValue::List);
}

TEST(Bencode, ReaderRejectsMalformedInput)
{
    // Among these are keys out of order (b before a), an empty key, data after the first value and
    // a length too large for 64 bits.
    const char* bad[] = {"",        "i01e",     "i-0e",  "ie",       "i12",      "5:abc",  "d1:ai1e",
                         "l",       "d1:bi1e1:ai2ee",    "d0:i1ee",  "i1ei2e",   "x",      "-1:a",
                         "99999999999999999999:a"};
    for (const char* text : bad) {
        BValue v;
        std::string error;
        EXPECT_FALSE(BDecode(text, v, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // The brackets balance, so the nesting depth of 100 is what the reader refuses here.
    std::string deep(100, 'l');
    deep += std::string(100, 'e');
    BValue v;
    EXPECT_FALSE(BDecode(deep, v));
}
