// The recipe JSON registry, the node base and the value forms.
#include <cmath>
#include <limits>

#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Collage.h"
#include "effects/BitmapFX.JSONSerializer.Random.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "tests/effects/EffectsTestSupport.h"

namespace json_serializer_test {

using namespace fxtest;

namespace {

// Pins how effect trees and unit values travel to and from recipe JSON. Text is parsed, handed to
// the registry, and the resulting nodes are compared through their properties or through a short
// text picture of the tree; the writing tests inspect the JSON objects instead. The registry is
// static state shared by the tests, so the fixture fills it before each one and empties it
// afterwards, which leaves a test free to rebuild its tables. Bad input is expected as a false
// result from the registry, but as an exception from the unit value reader.
class JSONSerializerTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    // Clearing first means the tables start from the same set of registrations, whatever ran
    // earlier in the process.
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    RegisterBitmapFXJSONSerializers();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp. RegistryTables ends with half-filled tables, and this
    // keeps them from reaching a later test.
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    EffectsTest::TearDown();
  }
  static IPtr<IJsonObject> J(const std::string& Text) {
    IPtr<IJsonObject> j = ParseJSONText(Text);
    // The check is not fatal: a parse error records the text and the test carries on with a null
    // object.
    EXPECT_TRUE(j) << Text;
    return j;
  }
  // The tree's shape as text: "id(child,child)" with groups as "{...}".
  static std::string Shape(const IPtr<ITreeItemList>& Items) {
    std::string s;
    // Testing Items inside the loop condition makes a null list give the same empty text as an
    // empty list.
    for (int i = 0; Items && i < Items->Count(); ++i) {
      IPtr<ITreeItem> it = Items->GetItem(i);
      if (i) s += ",";
      if (IPtr<IFXGroup> g = Supports<IFXGroup>(it))
        s += g->GetImplicit() ? "{" : "G{";
      else if (Supports<IFXCollage>(it))
        s += "collage";
      else if (Supports<IFXRandom>(it))
        s += "random";
      else
        s += "?";
      // Outside groups the list pointer itself matters: a node without a list prints "collage",
      // one with an empty list prints "collage()". Groups print their braces in either case.
      IPtr<ITreeItemList> c = it->GetItems();
      if (Supports<IFXGroup>(it))
        s += Shape(c) + "}";
      else if (c)
        s += "(" + Shape(c) + ")";
    }
    return s;
  }
  // The tree must not be null, since its ITree interface is used unchecked; callers assert success
  // first.
  static std::string Shape(const IPtr<IBitmapFXTree>& T) { return Shape(Supports<ITree>(T)->GetItems()); }
};

// Each entry of "children" is itself an array. One node in an entry becomes a direct child, two
// become an implicit group, and an empty entry adds nothing. A "children" value that is a string
// or a number is ignored, but an array holding bare objects fails the read. The group is kept even
// if skipping leaves one node in it: "nope" beside "random" gives "collage({random})". A dpi of
// 1e30 fails although it fits a float, so the accepted range is narrower than the type.
TEST_F(JSONSerializerTest, TreeShapes) {
  struct Case {
    const char* Json;
    // With 0, one unknown id anywhere in these trees fails the whole read; with
    // sfIgnoreUnknownEffects the node is dropped together with its children.
    TBitmapFXJSONSerializerFlags Flags;
    bool Ok;
    const char* Shape;  // when Ok
  } cases[] = {
      {"[]", 0, true, ""},
      {"[{\"id\":\"Collage\"},{\"id\":\"RANDOM\"}]", 0, true, "collage,random"},
      {"[{\"id\":\"collage\",\"children\":[[]]}]", 0, true, "collage()"},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"random\"}]]}]", 0, true, "collage(random)"},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"random\"},{\"id\":\"collage\"}]]}]", 0, true,
       "collage({random,collage})"},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"random\"}],[{\"id\":\"collage\"}]]}]", 0, true,
       "collage(random,collage)"},
      {"[{\"id\":\"collage\",\"children\":\"x\"}]", 0, true, "collage"},
      {"[{\"id\":\"collage\",\"children\":7}]", 0, true, "collage"},
      {"[{\"id\":\"collage\",\"children\":[{\"id\":\"random\"}]}]", 0, false, ""},
      {"[{\"id\":\"nope\"}]", 0, false, ""},
      {"[{\"type\":\"effect\"}]", 0, false, ""},
      {"[{\"type\":\"effect\",\"children\":[[{\"id\":\"random\"}]]},{\"id\":\"random\"}]",
       SerializerFlag(sfIgnoreUnknownEffects), true, "random"},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"nope\"}]]}]", 0, false, ""},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"nope\"}]]}]", SerializerFlag(sfIgnoreUnknownEffects), true,
       "collage()"},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"nope\"},{\"id\":\"random\"}]]}]", 0, false, ""},
      {"[{\"id\":\"collage\",\"children\":[[{\"id\":\"nope\"},{\"id\":\"random\"}]]}]",
       SerializerFlag(sfIgnoreUnknownEffects), true, "collage({random})"},
      {"[1, \"x\", null]", 0, false, ""},
      {"[{\"id\":\"collage\",\"dpi\":0}]", 0, false, ""},
      {"[{\"id\":\"collage\",\"dpi\":-1}]", 0, false, ""},
      {"[{\"id\":\"collage\",\"dpi\":1e30}]", 0, false, ""},
      {"[{\"id\":\"collage\",\"dpi\":1e400}]", 0, false, ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a tree from an earlier case cannot stand in for a missing
    // result.
    IPtr<IBitmapFXTree> tree;
    EXPECT_EQ(TBitmapFXJSONSerializerRegistry::DeserializeTree(J(c.Json), c.Flags, tree), c.Ok) << c.Json;
    if (c.Ok) {
      // Fatal because Shape would dereference a null tree.
      ASSERT_TRUE(tree);
      EXPECT_EQ(Shape(tree), c.Shape) << c.Json;
    }
  }
  IPtr<IBitmapFXTree> tree;
  // The root has to be an array; a single node object is refused, and the output stays null.
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::DeserializeTree(J("{\"id\":\"collage\"}"), 0, tree));
  EXPECT_FALSE(tree);
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::DeserializeTree(nullptr, 0, tree));
}

TEST_F(JSONSerializerTest, NodeBaseKeys) {
  IPtr<IBitmapFX> fx;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(J("{\"id\":\"collage\"}"), fx));
  EXPECT_EQ(fx->GetDPI(), 72.0f);
  EXPECT_EQ(fx->GetQuality(), fxqNonRealtime);
  EXPECT_TRUE(Supports<IItemEnabled>(fx)->GetEnabled());
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(
      J("{\"id\":\"collage\",\"dpi\":300,\"quality\":\"Preview\",\"enabled\":false,\"keeporiginal\":true,"
        "\"blendop\":\"ADD\"}"),
      fx));
  EXPECT_EQ(fx->GetDPI(), 300.0f);
  EXPECT_EQ(fx->GetQuality(), fxqPreview);
  EXPECT_FALSE(Supports<IItemEnabled>(fx)->GetEnabled());
  IPtr<IFXCollageProperty> p = FXParameters<IFXCollageProperty>(fx);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->GetKeepOriginal());
  EXPECT_EQ(p->GetBlendOp(), fboAdd);
  // The previous node had Preview and ADD, so getting nonrealtime and merge here shows that an
  // unknown name falls back to the default and that nothing is carried over from the node fx held
  // before.
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(J("{\"id\":\"collage\",\"quality\":\"fast\","
                                                               "\"blendop\":\"sideways\"}"),
                                                             fx));
  EXPECT_EQ(fx->GetQuality(), fxqNonRealtime);
  EXPECT_EQ(FXParameters<IFXCollageProperty>(fx)->GetBlendOp(), fboMerge);

  // Writing: the base keys and the effect's, floats widened from 32 bits.
  fx->SetDPI(0.2f);
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  TJsonTableString* o = out->AsObject();
  // Seven keys are id, type, dpi, quality, enabled, keeporiginal and blendop. A new key written by
  // the base or by the collage has to be counted here.
  EXPECT_EQ(o->Count(), 7);
  EXPECT_EQ(o->GetS("id"), "collage");
  EXPECT_EQ(o->GetS("type"), "effect");
  EXPECT_EQ(o->GetS("quality"), "nonrealtime");
  EXPECT_TRUE(o->GetB("enabled"));
  EXPECT_FALSE(o->GetB("keeporiginal"));
  EXPECT_EQ(o->GetS("blendop"), "merge");
  // 0.2f is not exactly 0.2; widened to a double it prints as 0.200000002980232. A plain 0.2 would
  // mean the value had been rounded on the way out.
  EXPECT_NE(out->AsJSon().find("\"dpi\":0.200000002980232"), std::string::npos) << out->AsJSon();
}

// A group has no JSON node of its own: an explicit one cannot be written, and an implicit one
// survives as an entry with several nodes. Reading the written tree again must rebuild the same
// groups.
TEST_F(JSONSerializerTest, GroupsHaveNoSerializerAndImplicitOnesVanish) {
  IPtr<IJsonObject> out;
  IPtr<TFXGroup> explicitGroup(New<TFXGroup>());
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Serialize(IPtr<IBitmapFX>(explicitGroup), out));
  IPtr<IBitmapFX> viaFactory;
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  EXPECT_FALSE(factory->CreateBitmapFX(TFXGroup::FXClassGUID, viaFactory));

  const char* text =
      "[{\"id\":\"collage\",\"children\":[[{\"id\":\"random\"},{\"id\":\"collage\",\"children\":[[{\"id\":"
      "\"random\"}]]}],[{\"id\":\"random\"}]]}]";
  IPtr<IBitmapFXTree> tree;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(J(text), 0, tree));
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::SerializeTree(tree, 0, out));
  IPtr<IBitmapFXTree> again;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(out, 0, again));
  EXPECT_EQ(Shape(again), "collage({random,collage(random)},random)");
  // The first entry holds the grouped pair and the second the lone random. Writing the group's
  // members as separate entries would give three.
  EXPECT_EQ(out->AsArray()->GetO(0)->AsObject()->GetO("children")->AsArray()->Length(), 2);
}

TEST_F(JSONSerializerTest, SerializeTreeSkipsOrNullsUnknownEffects) {
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TFXCollage> c = AddTop(tree, NewCollage(true));
  // An effect without a registered serializer, placed below a collage that has one.
  AddChild(c, NewFX("x"));
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::SerializeTree(IPtr<IBitmapFXTree>(tree), 0, out));
  // By default the unknown effect leaves a null in its place and the write still succeeds. With
  // the flag the null goes too, but the entry that held it remains as an empty array.
  EXPECT_EQ(out->AsArray()->GetO(0)->AsObject()->GetO("children")->AsJSon(), "[[null]]");
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::SerializeTree(IPtr<IBitmapFXTree>(tree),
                                                             SerializerFlag(sfIgnoreUnknownEffects), out));
  EXPECT_EQ(out->AsArray()->GetO(0)->AsObject()->GetO("children")->AsJSon(), "[[]]");
}

// Recursion must end in a false result on reading and on writing, instead of running out of stack.
// Both trees go about 600 collages deep, so a depth limit raised beyond that needs larger counts
// here.
TEST_F(JSONSerializerTest, DeepNestingFailsOnBothPaths) {
  // Built in code, deeper than the parser would allow.
  IPtr<IJsonObject> root = TJsonObject::Create(stArray);
  IPtr<IJsonObject> level = root;
  for (int i = 0; i < 600; ++i) {
    IPtr<IJsonObject> node = J("{\"id\":\"collage\"}");
    level->AsArray()->Add(node);
    IPtr<IJsonObject> children = TJsonObject::Create(stArray);
    node->AsObject()->PutO("children", children);
    IPtr<IJsonObject> entry = TJsonObject::Create(stArray);
    children->AsArray()->Add(entry);
    // The next collage goes into this inner array, so each round nests one node deeper. The array
    // is already attached when it is filled, which relies on Add and PutO keeping the same object.
    level = entry;
  }
  IPtr<IBitmapFXTree> tree;
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::DeserializeTree(root, 0, tree));

  IPtr<TBitmapFXTree> deep = NewTree();
  IPtr<TFXCollage> at = AddTop(deep, NewCollage(false));
  for (int i = 0; i < 600; ++i) at = AddChild(at, NewCollage(false));
  IPtr<IJsonObject> out;
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::SerializeTree(IPtr<IBitmapFXTree>(deep), 0, out));
}

// A unit value is written with all its stored units and read against a default that supplies the
// unit system. That is why "deg" is refused for a length. In the failing list, 1e39 fits a double
// but exceeds the largest float, about 3.4e38, and 1e400 exceeds a double as well. One null
// element is accepted, twelve are not.
TEST_F(JSONSerializerTest, UnitValueForms) {
  const TPixelUnitSystems& us = PixelUnitSystems();
  TUnitValue v = TUnitValue::Create(us.LengthWithPixelAndDefaultPercentAndPixelConversion, 12.5f, utPixel, 300.0f);
  // Stores a percentage beside the pixel value; the checks below expect pixels to remain the
  // current unit.
  v.SetStoredValue(0.25f, 0, utPercent, false);
  IPtr<IJsonObject> holder = TJsonObject::Create(stObject);
  holder->AsObject()->PutO("v", UnitValueToJSON(v));
  // Centimetres at zero differ from v in unit, value and reference, so a silent fall back to the
  // default would show.
  const TUnitValue def = TUnitValue::Create(us.LengthWithPixelAndDefaultPercentAndPixelConversion, 0, utCentimeter, 0);
  TUnitValue back = ReadJSONUnitValue(holder, "v", def);
  EXPECT_EQ(back.CurrentUnit(), utPixel);
  EXPECT_EQ(back.CurrentValue(), 12.5f);
  EXPECT_EQ(back.CurrentRef(), 300.0f);
  // Comparing the whole storage also covers the percentage, which the current value does not
  // reveal.
  EXPECT_EQ(back.FStorage.Bytes(), v.FStorage.Bytes());
  // Without "values": the default, unit system included.
  const TUnitValue angle = TUnitValue::Create(us.Angle, 45, utDegree, 0);
  TUnitValue d = ReadJSONUnitValue(J("{\"v\":{\"unit\":\"px\"}}"), "v", angle);
  // "px" does not belong to an angle, yet nothing is thrown: without "values" the unit is not held
  // against the default's system.
  EXPECT_EQ(d.FUnitSystem.get(), us.Angle.get());
  EXPECT_EQ(d.CurrentValue(), 45.0f);
  // A null element stores the group's first unit at zero.
  TUnitValue n = ReadJSONUnitValue(J("{\"v\":{\"unit\":\"cm\",\"values\":[null]}}"), "v", def);
  EXPECT_EQ(n.CurrentUnit(), utCentimeter);
  EXPECT_EQ(n.CurrentValue(), 0.0f);
  // Values that cannot become a unit value fail.
  for (const char* bad : {
           "{\"v\":{\"unit\":\"furlong\",\"values\":[{\"unit\":\"cm\",\"value\":1}]}}",
           "{\"v\":{\"values\":[{\"unit\":\"cm\",\"value\":1}]}}",
           "{\"v\":{\"unit\":\"deg\",\"values\":[{\"unit\":\"deg\",\"value\":1}]}}",
           "{\"v\":{\"unit\":\"cm\",\"values\":[{\"unit\":\"cm\",\"value\":1e400}]}}",
           "{\"v\":{\"unit\":\"cm\",\"values\":[{\"unit\":\"cm\",\"value\":1e39}]}}",
           "{\"v\":{\"unit\":\"cm\",\"values\":[{\"unit\":\"cm\",\"ref\":-1e39}]}}",
           "{\"v\":{\"unit\":\"cm\",\"values\":[null,null,null,null,null,null,null,null,null,null,null,null]}}",
       })
    EXPECT_THROW(ReadJSONUnitValue(J(bad), "v", def), EBitmapFXJSONValue) << bad;
  // A rectangle without "top" keeps the default's top.
  const TUnitValueRect rdef = TUnitValueRect::Create(def, TUnitValue::Create(us.LengthWithPixelAndDefaultPercentAndPixelConversion, 7, utMillimeter, 0), def, def);
  TUnitValueRect r = ReadJSONUnitValueRect(
      J("{\"r\":{\"left\":{\"unit\":\"px\",\"values\":[{\"unit\":\"px\",\"value\":3,\"ref\":72}]}}}"), "r", rdef);
  EXPECT_EQ(r.Top.CurrentUnit(), utMillimeter);
  EXPECT_EQ(r.Top.CurrentValue(), 7.0f);
  EXPECT_EQ(r.Left.CurrentUnit(), utPixel);
  EXPECT_EQ(r.Left.CurrentValue(), 3.0f);
}

TEST_F(JSONSerializerTest, ReadingRoutinesAndNames) {
  IPtr<IJsonObject> j = J("{\"c\":4294967295,\"s\":\"12\",\"n\":null,\"o\":{}}");
  EXPECT_EQ(ReadJSONInteger(j, "c", uint32_t(0)), 0xFFFFFFFFu);
  // The type of the default selects the result type. 4294967295 read as a signed integer keeps its
  // 32 bits and becomes -1; it is neither clamped nor replaced by the default.
  EXPECT_EQ(ReadJSONInteger(j, "c", int32_t(5)), -1);
  EXPECT_EQ(ReadJSONInteger(j, "s", int32_t(5)), 12);
  EXPECT_EQ(ReadJSONInteger(j, "missing", int32_t(5)), 5);
  EXPECT_TRUE(JSONHasKey(j, "n"));
  // A key that is present with null counts as present, so the result is empty text and not the
  // default "d".
  EXPECT_EQ(ReadJSONString(j, "n", "d"), "");
  EXPECT_EQ(ReadJSONDouble(j, "missing", 2.5), 2.5);
  EXPECT_FALSE(JSONHasKey(J("[1]"), "c"));
  TUnitType u;
  EXPECT_TRUE(JSONNameToUnitType("NCPX", u));
  EXPECT_EQ(u, utPixelNonConv);
  // An unknown unit is reported through the result, whereas an unknown alignment below quietly
  // becomes paCenter.
  EXPECT_FALSE(JSONNameToUnitType("ft", u));
  EXPECT_EQ(JSONNameToPicAlignment("RightBottom"), paRightBottom);
  EXPECT_EQ(JSONNameToPicAlignment("nowhere"), paCenter);
}

TEST_F(JSONSerializerTest, RegistryTables) {
  // Reader-only and writer-only registrations fill one table each.
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  TBitmapFXJSONSerializerRegistry::RegisterSerializer(SerializerClassOf<TFXCollageJSONSerializer>());
  IPtr<IBitmapFX> fx;
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(J("{\"id\":\"collage\"}"), fx));
  IPtr<IJsonObject> out;
  EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(IPtr<IBitmapFX>(NewCollage(false)), out));
  TBitmapFXJSONSerializerRegistry::RegisterDeserializer(SerializerClassOf<TFXRandomJSONSerializer>());
  EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(J("{\"id\":\"Random\"}"), fx));
  // The random node could be read but has no writer, the mirror image of the collage above.
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  ASSERT_EQ(TBitmapFXJSONSerializerRegistry::GetRegisteredSerializers().size(), 1u);
  // The list holds the random class and not the collage, so it reflects the reading table only.
  EXPECT_EQ(TBitmapFXJSONSerializerRegistry::GetRegisteredSerializers()[0], SerializerClassOf<TFXRandomJSONSerializer>());
}

}  // namespace

}  // namespace json_serializer_test
