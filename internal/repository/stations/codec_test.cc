#include "internal/repository/stations/codec.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/stations/errors.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;

std::string Fault(const errs::Error& err) {
  auto v = errs::As<ds::ValidationError>(err);
  return v ? std::string(v->code.String()) + " " + v->field + " " + v->value : err.Message();
}

TEST(CodecTest, StationRecords) {
  const std::vector<ds::Station> list = {
      {ds::MustStationID("kasse"), "Kasse <1>", ds::Room::kNone},
      {ds::MustStationID("abf"), "Abfüllung", ds::Room::kFilling}};
  auto encoded = EncodeStations(list);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  ASSERT_EQ(encoded->writes.size(), 2u);
  EXPECT_EQ(encoded->writes[0].id, "station:kasse");
  EXPECT_EQ(encoded->writes[0].payload,
            R"({"label":"Kasse \u003c1\u003e","room":"","position":0})");
  EXPECT_EQ(encoded->writes[1].payload, R"({"label":"Abfüllung","room":"filling","position":1})");

  struct Case {
    const char* name;
    std::vector<ds::Station> list;
    const char* fault;
  };
  const Case cases[] = {
      {"no id", {ds::Station{}}, "validation.required id "},
      {"room 9",
       {{ds::MustStationID("a"), "A", static_cast<ds::Room>(9)}},
       "validation.malformed room 9"},
      {"id twice",
       {{ds::MustStationID("a"), "A", ds::Room::kNone},
        {ds::MustStationID("a"), "B", ds::Room::kNone}},
       "validation.malformed id a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = EncodeStations(c.list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(Fault(refused.error()), c.fault);
  }

  auto decoded =
      DecodeStation("station:abf", R"({"label":"Abfüllung","room":"filling","position":4,"x":1})");
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(decoded->station, list[1]);
  EXPECT_EQ(decoded->position, 4);
  auto bad_room = DecodeStation("station:abf", R"({"label":"A","room":"Filling"})");
  ASSERT_FALSE(bad_room);
  EXPECT_EQ(bad_room.error().Message(),
            "stations: record \"station:abf\": stations: value outside the closed vocabulary: room "
            "\"Filling\"");
  EXPECT_TRUE(errs::Is(bad_room.error(), ds::kErrOutsideVocabulary));
  auto bad_id = DecodeStation("station:Abf", "{}");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().Message(), "stations: record \"station:Abf\": id is malformed: \"Abf\"");
  auto broken = DecodeStation("station:abf", R"({"label":1})");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("stations: decode \"station:abf\": "));
}

TEST(CodecTest, PrintProfiles) {
  ds::PrintProfile p;
  p.default_config = {.printer = "laser", .paper = ds::PaperSize::kNone};
  auto text = EncodePrintProfile(ds::MustStationID("kasse"), p);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"default":{"printer":"laser","paper":"","scale":"printerDefault","orientation":"auto"}})");
  p.documents[ds::Document::kProtocol] = {
      .device_media = "roll", .printer = "z", .paper = ds::PaperSize::kA5};
  p.documents[ds::Document::kDhl] = {.paper = ds::PaperSize::kDhl100x150,
                                     .scale = ds::PrintScale::kFit,
                                     .orientation = ds::PrintOrientation::kLandscape};
  text = EncodePrintProfile(ds::MustStationID("kasse"), p);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"default":{"printer":"laser","paper":"","scale":"printerDefault","orientation":"auto"},)"
      R"("documents":{"dhl":{"printer":"","paper":"dhl100x150","scale":"fit","orientation":"landscape"},)"
      R"("protocol":{"deviceMedia":"roll","printer":"z","paper":"A5","scale":"printerDefault",)"
      R"("orientation":"auto"}}})");
  auto back = DecodePrintProfile("print-profile:kasse", *text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, p);

  ds::PrintProfile bad;
  bad.default_config.scale = static_cast<ds::PrintScale>(7);
  EXPECT_EQ(Fault(EncodePrintProfile(ds::MustStationID("kasse"), bad).error()),
            "validation.malformed scale 7");
  ds::PrintProfile bad_doc;
  bad_doc.documents[static_cast<ds::Document>(6)] = {};
  EXPECT_EQ(Fault(EncodePrintProfile(ds::MustStationID("kasse"), bad_doc).error()),
            "validation.malformed document 6");
  EXPECT_EQ(Fault(EncodePrintProfile(ds::StationID(), {}).error()), "validation.required id ");

  for (const char* stored : {R"({"default":{"paper":"","orientation":"auto"}})",
                             R"({"default":{"paper":"","scale":"","orientation":"auto"}})"}) {
    auto missing_scale = DecodePrintProfile("print-profile:kasse", stored);
    ASSERT_FALSE(missing_scale);
    EXPECT_TRUE(
        missing_scale.error().Message().starts_with("stations: record \"print-profile:kasse\": "))
        << missing_scale.error().Message();
  }
}

TEST(CodecTest, RoomConfigurations) {
  ds::SavedRoomConfig none;
  auto text = EncodeRoomConfig(none);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"documents":null,"statuses":null,"completionStatuses":null,"mailDefaults":null})");
  EXPECT_EQ(DecodeRoomConfig(*text).value(), none);
  EXPECT_EQ(DecodeRoomConfig("{}").value(), none);

  ds::SavedRoomConfig full;
  full.require_intake_approval = false;
  full.documents = {{{ds::Document::kDhl, true}, {ds::Document::kLabel, false}}};
  full.statuses.emplace();
  full.completion_statuses = {
      {{"status", domain::orders::kStatusNone}, {"finish", domain::orders::kStatusOnHoldOther}}};
  full.mail_defaults = {{{"finish", ds::MailDefault{true, false}}}};
  text = EncodeRoomConfig(full);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"requireIntakeApproval":false,"documents":{"dhl":true,"label":false},"statuses":[],)"
      R"("completionStatuses":{"finish":"onhold_other","status":""},)"
      R"("mailDefaults":{"finish":{"sendMail":true,"sendBcc":false}}})");
  EXPECT_EQ(DecodeRoomConfig(*text).value(), full);

  ds::SavedRoomConfig bad;
  bad.statuses = {{domain::orders::kStatusUnrecognised}};
  EXPECT_EQ(Fault(EncodeRoomConfig(bad).error()), "validation.malformed status 13");
  bad = {};
  bad.completion_statuses = {{{"finish", domain::orders::Status(20)}}};
  EXPECT_EQ(Fault(EncodeRoomConfig(bad).error()), "validation.malformed completionStatuses finish");
  bad = {};
  bad.documents = {{{static_cast<ds::Document>(6), true}}};
  EXPECT_EQ(Fault(EncodeRoomConfig(bad).error()), "validation.malformed document 6");

  struct Case {
    const char* stored;
    const char* prefix;
    bool status_unknown;
  };
  const Case cases[] = {
      {R"({"statuses":["New"]})", "stations: room configuration: ", true},
      {R"({"completionStatuses":{"finish":"Done"}})", "stations: room completion: ", true},
      {R"({"documents":{"flyer":true}})", "stations: room configuration: ", false},
      {R"({"statuses":"new"})", "stations: decode room configuration: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto refused = DecodeRoomConfig(c.stored);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Message().starts_with(c.prefix)) << refused.error().Message();
    auto order_fault = domain::orders::FindError(refused.error());
    EXPECT_EQ(order_fault != nullptr && order_fault->code == "order.status_unknown",
              c.status_unknown);
  }
}

TEST(CodecTest, BindingAndClaim) {
  EXPECT_EQ(EncodeBinding("ws-1"), R"({"station":"ws-1"})");
  EXPECT_EQ(EncodeClaim("ws-1"), R"({"client":"ws-1"})");
  EXPECT_EQ(DecodeBinding(EncodeBinding("ws-1")).value(), "ws-1");
  EXPECT_EQ(DecodeClaim(EncodeClaim("ws-1")).value(), "ws-1");
  EXPECT_FALSE(DecodeClaim("[]"));
  EXPECT_EQ(EncodeFillingProfile({true}), R"({"proposeBatch":true})");
  EXPECT_TRUE(DecodeFillingProfile(R"({"proposeBatch":true})")->propose_batch);
}

}  // namespace
}  // namespace kalvento::repository::stations
