// GetRegisterData and the two value stores behind it, filled by local writes
// (SetRegisterData with a write mode other than 2 stores at once).
#include "host_fixture.h"

namespace {

class RegisterAccess : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.writeMode = ZUMIK_WRITE_MODE_LOCAL;
  }
  void Store(int station, int address, const char* hex, int count,
             int area = 0) {
    QString name, text = QString::number(address);
    QByteArray data = Hex(hex);
    ASSERT_EQ(
        lib.SetRegisterData(&name, area, &text, station, &data, count, 0, 0),
        1);
  }
  int Get(const char* address, QByteArray& data, int count, int station = 1,
          int area = 0) {
    QString name, text(address);
    return lib.GetRegisterData(&name, area, &text, station, &data, count);
  }
};

TEST_F(RegisterAccess, CountsAreasAndAddressTexts) {
  for (int multi : {0, 1}) {
    Reload();
    info.multiStation = multi;
    Store(1, 0, "01 02 03 04 05 06 07 08 09 0A 0B 0C", 6);
    QByteArray data("keep");
    EXPECT_EQ(Get("0", data, 1), 1);
    EXPECT_EQ(data, QByteArray("keep"));
    EXPECT_EQ(Get("0", data, 2, 1, 1), 1);  // area 1 holds nothing
    EXPECT_EQ(data, QByteArray("keep"));
    EXPECT_EQ(Get("-1", data, 2), 0);
    EXPECT_EQ(data, QByteArray("keep"));
    data.clear();
    EXPECT_EQ(Get("zero", data, 5), 1);  // letters read as address 0
    EXPECT_EQ(ToHex(data), "01 02 03 04 05 06 07 08");
    data = QByteArray(20, 'x');
    EXPECT_EQ(Get("1", data, 4), 1);
    EXPECT_EQ(ToHex(data.left(8)), "05 06 07 08 09 0A 0B 0C");
    EXPECT_EQ(data.mid(8), QByteArray(12, 'x'));
  }
}

TEST_F(RegisterAccess, StoresAreaZeroOnlyAndWholeValuesOnly) {
  Store(1, 10, "01 02 03 04 05 06", 4);  // the second value lacks 2 bytes
  QByteArray data;
  Get("10", data, 4);
  EXPECT_EQ(ToHex(data), "01 02 03 04 00 00 00 00");
  Store(1, 20, "01 02 03 04 05 06 07 08 09 0A", 5);  // 5 registers: 2 values
  data.clear();
  Get("20", data, 6);
  EXPECT_EQ(ToHex(data), "01 02 03 04 05 06 07 08 00 00 00 00");
  Store(1, 30, "01 02 03 04", -3);
  Store(1, 30, "01 02 03 04", 1);
  Store(1, 30, "01 02 03 04", 2, 1);
  data.clear();
  Get("30", data, 2);
  EXPECT_EQ(ToHex(data), "00 00 00 00");
}

TEST_F(RegisterAccess, MultiStationKeepsStationsApart) {
  info.multiStation = 1;
  Store(2, 7, "01 02 03 04", 2);
  QByteArray data;
  Get("7", data, 2, 2);
  EXPECT_EQ(ToHex(data), "01 02 03 04");
  data.clear();
  Get("7", data, 2, 3);
  EXPECT_EQ(ToHex(data), "00 00 00 00");
  Store(3, 7, "0A 0B 0C 0D", 2);
  data.clear();
  Get("7", data, 2, 2);
  EXPECT_EQ(ToHex(data), "01 02 03 04");
}

TEST_F(RegisterAccess, SingleStationBufferHasFiftySlots) {
  // Addresses 48 and 49 are the last slots; 50 and beyond store nothing and
  // read as zeros, and no byte past the buffer is touched.
  Store(1, 48, "01 02 03 04 05 06 07 08 09 0A 0B 0C", 6);
  Store(1, 0, "AA BB CC DD", 2);
  QByteArray data;
  Get("48", data, 8);
  EXPECT_EQ(ToHex(data), "01 02 03 04 05 06 07 08 00 00 00 00 00 00 00 00");
  Store(1, 1000000, "01 02 03 04", 2);
  data.clear();
  Get("1000000", data, 2);
  EXPECT_EQ(ToHex(data), "00 00 00 00");
  data.clear();
  Get("0", data, 2);
  EXPECT_EQ(ToHex(data), "AA BB CC DD");
}

TEST_F(RegisterAccess, TheTwoStoresAreIndependent) {
  info.multiStation = 0;
  Store(1, 4, "01 02 03 04", 2);
  info.multiStation = 1;
  QByteArray data;
  Get("4", data, 2, 1);
  EXPECT_EQ(ToHex(data), "00 00 00 00");
  Store(1, 4, "05 06 07 08", 2);
  info.multiStation = 0;
  data.clear();
  Get("4", data, 2, 1);
  EXPECT_EQ(ToHex(data), "01 02 03 04");
}

}  // namespace
