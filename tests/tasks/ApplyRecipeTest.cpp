// Recipe application: the effect-tree utilities, placeholder expansion and result naming,
// the order of the checks, result names reserved against every other writer, results
// judged by their files, and the photo's moves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "effects/BitmapFX.Collage.Imp.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.JSONSerializer.FileSource.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Mirror.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/CustomTreeTools.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/FileTools.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/Plugins.h"
#include "framework/StreamImp.h"
#include "framework/VariableImp.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.ApplyRecipe.h"
#include "tasks/Task.TreeEnumerator.h"
#include "tasks/Task.Utils.h"
#include "tests/tasks/TasksTestSupport.h"
#include "vfs/CryptographyTools.h"
#include "vfs/FileAccessTools.h"
#include "tests/support/TestSupport.h"

namespace apply_recipe_test {

namespace {

using namespace taskstest;
using testsupport::ReadFile;

// A text that does not parse marks the test as failed but does not stop it: the null result goes
// on to the caller, and the failure message carries the text.
IPtr<IJsonObject> Parse(const std::string& text) {
  IPtr<IJsonObject> v = TJsonObject::ParseString(text, true);
  EXPECT_TRUE(v) << text;
  return v;
}

// Every file below a folder as a relative name.
std::set<std::string> Files(const std::string& root) {
  // Folders are listed as entries of their own beside the files in them, so one moved photo shows
  // as two names, such as "done" and "done/.hidden0000".
  std::set<std::string> names;
  std::error_code ec;
  // The forms that take an error code report instead of throwing: for a folder that does not exist
  // the loop ends before its first step and the set is empty.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), root).string());
  return names;
}

// A missing file gives -1 and an empty one 0, so a test for more than 0 tells a written result
// both from no file and from a name that was merely reserved.
int64_t SizeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// A variable with fixed names and values.
class TTableVariable : public TVariable {
 public:
  // Registered next to the real variables by ExpandVariablesTable, to feed the expansion with
  // values that themselves hold percent signs and placeholders.
  explicit TTableVariable(std::vector<std::pair<std::string, std::string>> Values) : FValues(std::move(Values)) {}
  // The table's names are added to the base class's list, not put in its place, so whatever the
  // base reports stays visible.
  IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) override {
    IPtr<IStringList> names = TVariable::VariableNames(Info);
    for (auto& [name, value] : FValues) names->Add(name);
    return names;
  }
  // A name that is not in the table leaves Value untouched. The comparison here is exact, and the
  // loop runs on after a match, so the last of two equal names would win.
  void DoGetValue(const std::string& Name, const IPtr<IInterfaceList>&, std::string& Value) override {
    for (auto& [name, value] : FValues)
      if (name == Name) Value = value;
  }

 private:
  std::vector<std::pair<std::string, std::string>> FValues;
};

// Sets up for each test the services that a recipe application looks up while it runs, with a
// photo folder and a data folder of the test's own. Photo makes the input, Recipe and Apply run
// it, and ProcessDir and Dests say where results should be and where the reply puts them.
class ApplyTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base class comes first: the paths below are built on its Tmp folder.
    StoreTest::SetUp();
    TMainThread::Instance().MarkMainThread();
    SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
    // The broker is released here, before the new one is registered below, and again in TearDown,
    // so one test's broker does not reach into the next.
    ReleaseGlobalNotificationBroker();
    InitializeImageLoaders();
    InitializeImageSavers();
    RegisterFileAccessService();
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
    IPtr<IDirManager> dirs(New<TDirManager>());
    // The data folder is an empty temporary one; BindSourceAndSinksTable expects the path of the
    // default source picture to be built from it.
    dirs->SetDir("DataDir", Data.Path().string(), 0);
    RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(dirs.get())), HInstance);
    RegisterSingletonByTypeInfo<INotificationBroker>(
        IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
    RegisterBitmap32Classes();
    RegisterBitmapFXServices();
    // The clearing has to stand before the two registrations that follow, since it would drop them
    // too. It also removes what an earlier test in the same process had registered.
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    TBitmapFXJSONSerializerRegistry::Register(SerializerClassOf<TFXPlenwickFileSourceJSONSerializer>());
    RegisterBitmapFXJSONSerializers();
    // The list is kept in a member as well as registered, so a test can add variables to the very
    // list that the application looks up.
    Variables = IPtr<IVariableList>(New<TVariableList>());
    Variables->RegisterVariable(IPtr<IVariable>(New<TISourceFileNameVariable>()));
    RegisterSingletonByTypeInfo<IVariableList>(IPtr<IInterface>(ToIInterface(Variables.get())), HInstance);
    Photos = (Tmp.Path() / "photos").string();
    fs::create_directories(Photos);
  }
  void TearDown() override {
    // The fixture's own reference goes before the base class takes the services down, so the list
    // does not outlive them through this member.
    Variables = nullptr;
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    ReleaseGlobalNotificationBroker();
    StoreTest::TearDown();
    SetPluginInterfaceFactory(nullptr);
  }

  // A 40 x 30 photo: a JPEG when its name ends in ".jpg", else a PNG.
  std::string Photo(const std::string& name) {
    IPtr<IBitmap32> b = NewBitmap32();
    b->SetSize(40, 30);
    // The factors keep both channels within a byte: red reaches 39 * 6 = 234 and blue 29 * 8 =
    // 232, so neither spills into its neighbour. Each pixel differs from the ones beside it, so
    // the picture is not one flat colour.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) b->SetPixel(x, y, TColor32(0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 8)));
    std::string path = Photos + "/" + name;
    TImageSaver saver;
    saver.SetFileName(path);
    // The name must be longer than the extension: ".jpg" alone has four characters and is saved as
    // PNG, while "..jpg" has five and becomes a JPEG.
    const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
    saver.SetFormat(jpeg ? "jpg" : "png");
    EXPECT_TRUE(saver.SaveBitmap32(b));
    return path;
  }

  // The second text is pasted in behind the items, so it must begin with a comma, as in
  // ,"watchFolder":{...}; left empty, the recipe holds its items alone.
  static IPtr<IJsonObject> Recipe(const std::string& items, const std::string& more = "") {
    return Parse("{\"items\":" + items + more + "}");
  }

  IPtr<IJsonObject> Apply(const IPtr<IJsonObject>& recipe, const std::string& source, const std::string& pid = "p1",
                          const std::string& options = "{}", const std::string& key = "app://books/r.pwk") {
    // The fixed 0 is the product number. Tests that need product 713, or no options object, call
    // ApplyRecipeToFile themselves.
    return ApplyRecipeToFile(recipe, key, source, 0, Parse(options), pid);
  }

  std::string ProcessDir(const std::string& pid = "p1") const { return Dir("app___books_r.pwk", pid); }

  // The order of the reply's list is kept, because tests compare it with the order of the sinks. A
  // list that is absent gives the same empty vector as one without entries.
  static std::vector<std::string> Dests(const IPtr<IJsonObject>& reply, const char* list) {
    std::vector<std::string> out;
    TJsonArray* a = reply->GetA(list);
    for (int32_t i = 0; a && i < a->Length(); ++i) out.push_back(a->GetO(i)->GetS("dest"));
    return out;
  }

  testsupport::TempDir Data;
  IPtr<IVariableList> Variables;
  std::string Photos;
};

// The sink names no target file, so its results take the photo's name; two of them in one recipe
// therefore compete for the same name.
const char* kPngSink = R"({"id":"filesink","targetformat":"image/png"})";

// The source node is put in front of the given ones: Items({kPngSink}) is a list of two, the
// photo's source and then the sink. Recipes that need a different source write their list out.
std::string Items(std::initializer_list<std::string> nodes) {
  std::string out = R"([{"id":"plenwickfilesource"})";
  for (const std::string& n : nodes) out += "," + n;
  return out + "]";
}

// ---- Tree utilities ---------------------------------------------------------------------

TEST_F(ApplyTest, TheWalkYieldsNodesInPreOrderAndGetNodeStopsAtTheEnds) {
  // The collage holds an implicit group (a child list of two nodes) and a single node;
  // the sink follows the collage at the top level.
  IPtr<IBitmapFXTree> tree;
  // The step must succeed for the test to go on, as everything below reads the tree it fills.
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(
      Parse(R"([{"id":"plenwickfilesource"},)"
            R"({"id":"collage","children":[[{"id":"mirrorv"},{"id":"mirrorh"}],[{"id":"mirrorh"}]]},)"
            R"({"id":"filesink"}])"),
      0, tree));
  std::vector<TGUID> walked;
  IPtr<IBitmapFXTreeEnumerable> nodes(New<TBitmapFXTreeEnumerable>(tree));
  IPtr<IBitmapFXTreeEnumerator> e = nodes->GetEnumerator();
  // The enumerator starts in front of the first node, so a step has to come before each read, the
  // first included.
  EXPECT_FALSE(e->GetCurrent()) << "nothing before the first step";
  while (e->MoveNext()) walked.push_back(Supports<IInterfaceIdent>(e->GetCurrent())->InterfaceIdent());
  EXPECT_FALSE(e->MoveNext()) << "the walk stays ended";
  // Pre-order: each node, then its children, then its next sibling.
  const std::vector<TGUID> expected = {IFXPlenwickFileSource::IID, TFXCollage::FXClassGUID, TFXGroup::FXClassGUID,
                                       TFXMirrorV::FXClassGUID,    TFXMirrorH::FXClassGUID, TFXMirrorH::FXClassGUID,
                                       TFXFileSink::FXClassGUID};
  EXPECT_EQ(walked, expected);
  // The JSON names six effects and the tree has seven nodes: the list of two mirrors became a
  // group, while the list with a single mirror stands in the collage without one.
  ASSERT_EQ(nodes->NodeCount(), 7);

  // Indexes below the first node are taken as the first, and those past the last give null: with
  // seven nodes, -1 and 0 both find node 0, 6 finds the last, and 7 and 100 find nothing.
  struct Case { int32_t index; int expectedAt; } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {nodes->NodeCount() - 1, nodes->NodeCount() - 1},
                                                           {nodes->NodeCount(), -1}, {100, -1}};
  for (const Case& c : cases) {
    IPtr<IBitmapFX> node = nodes->GetNode(c.index);
    if (c.expectedAt < 0) {
      EXPECT_FALSE(node) << c.index;
    } else {
      ASSERT_TRUE(node) << c.index;
      EXPECT_EQ(Supports<IInterfaceIdent>(node)->InterfaceIdent(), expected[size_t(c.expectedAt)]) << c.index;
    }
  }
  EXPECT_FALSE(FindEffectByClassGUID(IPtr<IInterface>(tree), StaticFileSinkClassGUID))
      << "a plain file sink is not the static one";
  IPtr<IFXPlenwickFileSource> source = FindPlenwickFileSource(IPtr<IInterface>(tree));
  EXPECT_TRUE(source);
  IPtr<IFXFileSinkProperty> prop;
  EXPECT_FALSE(SupportsEffectProperty(IPtr<IInterface>(source), prop)) << "a source has no sink parameters";
}

TEST_F(ApplyTest, BindSourceAndSinksTable) {
  // This sink leaves "autoresolution" out, which counts as switched on: its 150 is not used, and
  // the row with it expects 96 and a false result.
  const std::string sinkAuto = R"({"id":"staticfilesink","resolution":150})";
  const std::string s150 = R"({"id":"staticfilesink","resolution":150,"autoresolution":false})";
  const std::string s300 = R"({"id":"staticfilesink","resolution":300,"autoresolution":false})";
  const std::string plain300 = R"({"id":"filesink","resolution":300,"autoresolution":false})";
  // The result says whether a sink supplied the resolution. That takes product 713 and a static
  // sink with automatic resolution off; the other rows fall back to 96. The first row shows that
  // no photo source is needed for it.
  struct Case {
    const char* what;
    std::string items;
    bool useDefault, product713;
    bool result;
    float dpi;
    std::string sourceName;  // what the product source names afterwards ("" when none)
  } cases[] = {
      {"no product source", "[" + s150 + "]", false, true, true, 150, ""},
      {"not product 713", Items({s150, s300}), false, false, false, 96, "/photo.jpg"},
      {"the later static sink wins", Items({s150, s300}), false, true, true, 300, "/photo.jpg"},
      {"automatic resolution", Items({sinkAuto}), false, true, false, 96, "/photo.jpg"},
      {"a plain file sink", Items({plain300}), false, true, false, 96, "/photo.jpg"},
      {"default source", Items({s300}), true, true, true, 300, CombinePath({Data.Path().string(), "DefaultSourceImg.png"})},
      {"own source kept", R"([{"id":"plenwickfilesource","filename":"/own.png"},)" + s150 + "]", true, false, false,
       96, "/own.png"},
  };
  for (const Case& c : cases) {
    IPtr<IBitmapFXTree> tree;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(Parse(c.items), 0, tree)) << c.what;
    // Zero is a value that no row expects, so the rows with 96 prove that the call writes the
    // fallback even when it returns false.
    float dpi = 0;
    EXPECT_EQ(BindSourceAndSinks(IPtr<IInterface>(tree), "/photo.jpg", c.useDefault, dpi, c.product713), c.result)
        << c.what;
    EXPECT_EQ(dpi, c.dpi) << c.what;
    IPtr<IFXPlenwickFileSource> source = FindPlenwickFileSource(IPtr<IInterface>(tree));
    IPtr<IFXFileSourceProperty> sp;
    // A tree without a product source reads as an empty name here, which is what the first row
    // expects.
    EXPECT_EQ(source && SupportsEffectProperty(IPtr<IInterface>(source), sp) ? sp->GetFileName() : std::string(),
              c.sourceName)
        << c.what;
    for (const IPtr<ITreeItem>& item : TreeItems(Supports<ITree>(tree))) {
      IPtr<IFXFileSinkProperty> sink;
      if (SupportsEffectProperty(IPtr<IInterface>(item), sink)) {
        // Binding with the default source switches off the output of the sinks, and binding with
        // the photo switches it on, whatever the product and whether or not a resolution was
        // found.
        EXPECT_EQ(sink->GetWriteOutput(), !c.useDefault) << c.what;
      }
    }
  }
}

// ---- Names ---------------------------------------------------------------------------------

TEST_F(ApplyTest, ExpandVariablesTable) {
  // The values cover a percent sign that begins no placeholder, one value inside another, a value
  // that names itself and a pair that name each other; with the last two an expansion without an
  // end to its recursion would not return.
  Variables->RegisterVariable(IPtr<IVariable>(New<TTableVariable>(std::vector<std::pair<std::string, std::string>>{
      {"pct", "50%"}, {"outer", "[%inner%]"}, {"inner", "in"}, {"self", "<%self%>"}, {"ping", "%pong%"},
      {"pong", "%ping%"}, {"raw", "%filename%"}})));
  IPtr<IInterfaceList> context = CreateSourceFileContext("/photos/IMG_7.jpg");
  // With recursion "%outer%" becomes "[%inner%]" and then "[in]"; without it the first step is the
  // result. "%self%" ends after two layers of brackets with its placeholder still in the text.
  // Unknown names and a lone percent sign stay as they are.
  struct Case { const char* pattern; bool recursive; const char* expected; } cases[] = {
      {"%filename%_%%1", true, "IMG_7_%1"},
      {"%FileName%", true, "IMG_7"},
      // "%%" is read first, so two placeholders side by side are no placeholders.
      {"%filename%%filename%", true, "%filename%filename%"},
      {"%filename%-%filename%", true, "IMG_7-IMG_7"},
      {"%%filename%%", true, "%filename%"},
      {"%unknown%-%filename%", true, "%unknown%-IMG_7"},
      {"%pct% %filename%", true, "50% IMG_7"},
      {"%outer%", true, "[in]"},
      {"%outer%", false, "[%inner%]"},
      {"%raw%", false, "%filename%"},
      {"%self%", true, "<<%self%>>"},
      {"%ping%", true, "%pong%"},
      {"no placeholder", true, "no placeholder"},
      {"100%", true, "100%"},
  };
  // The expansion gets the photo through the context and not through the list, so one list can
  // serve many photos.
  for (const Case& c : cases)
    EXPECT_EQ(ExpandVariables(Variables, c.pattern, context, c.recursive), c.expected) << c.pattern;
  // Without a list the doubled percent sign is still reduced to one, while the placeholder stays
  // as written.
  EXPECT_EQ(ExpandVariables(nullptr, "a%%b%filename%", context, true), "a%b%filename%");
  // The photo's name without its extension; leading dots are part of the name.
  struct NameCase { const char* photo; const char* name; } names[] = {
      {"/photos/.hidden", ".hidden"}, {"/photos/.hidden.jpg", ".hidden"}, {"/photos/..x", "..x"},
      {"/photos/a.b.jpg", "a.b"},     {"/photos/plain", "plain"},         {"/photos/..", ".."},
      {"sub\\.x.png", ".x"},
  };
  // The context is made anew for each photo, as it carries the name. The last row shows that a
  // backslash separates folders too: "sub\.x.png" gives ".x".
  for (const NameCase& c : names)
    EXPECT_EQ(ExpandVariables(Variables, "%filename%", CreateSourceFileContext(c.photo), true), c.name) << c.photo;
}

// The extension is what follows the first slash, or the whole text when there is none: "a/b/c"
// gives ".b/c". The change from jpeg to jpg holds for the lower-case spelling, so "IMAGE/JPEG"
// keeps its letters.
TEST(ApplyNames, FormatToFileExtTable) {
  struct Case { const char* format; const char* ext; } cases[] = {
      {"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/bmp", ".bmp"}, {"png", ".png"},
      {"jpg", ".jpg"},        {"", "."},             {"a/b/c", ".b/c"},     {"IMAGE/JPEG", ".JPEG"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatToFileExt(c.format), c.ext) << c.format;
}

TEST(ApplyNames, OutputFileNameTable) {
  // The folder part and the pattern's own extension go first, then runs of dots inside the name
  // shrink to one: "a..b.c" loses ".c" and becomes "a.b.png". Separators in the extension turn
  // into underscores, so "./../y" can lead into no other folder.
  struct Case { std::string expanded, ext, name; } cases[] = {
      {"IMG_7_%1", ".png", "IMG_7_%1.png"},
      {"photo.tif", ".jpg", "photo.jpg"},
      {"sub\\photo", ".jpg", "photo.jpg"},
      {"sub/photo", ".jpg", "photo.jpg"},
      {"/etc/passwd", ".jpg", "passwd.jpg"},
      {"C:photo", ".jpg", "photo.jpg"},
      {"../../x", ".jpg", "x.jpg"},
      // Leading dots are the name's own, however many; dots alone name nothing and get a
      // "_" in front (no hidden, empty, "." or ".." result).
      {"..", ".jpg", "_...jpg"},
      {"..jpg", ".png", "..jpg.png"},
      {"...", ".png", "_....png"},
      {"...tif", ".png", "...tif.png"},
      {"..a..b.", ".png", "..a.b.png"},
      {"a/..", ".", "_..."},
      {".", "", "_."},
      {"..", "", "_.."},
      {"", "", "_"},
      {"", ".png", "_.png"},
      // "%filename%.png" of a photo named by dots: the pattern's extension once.
      {"....png", ".png", "_....png"},
      {"....PNG", ".png", "_....png"},
      {".png", ".png", "_.png"},
      {"....png", ".jpg", "....png.jpg"},
      {"a..b.c", ".png", "a.b.png"},
      {"dots...", ".png", "dots.png"},
      {"x", "./../y", "x._._y"},
      {".hidden", ".png", ".hidden.png"},
      {".hidden.tif", ".png", ".hidden.png"},
      {std::string("nul\0byte", 8), ".png", "nul_byte.png"},
  };
  // The two-argument call takes an extension off the name, so it fits a text whose last dot came
  // from the pattern and not from the photo's name.
  for (const Case& c : cases) EXPECT_EQ(OutputFileName(c.expanded, c.ext), c.name) << c.expanded;
  // Without an extension of the pattern's own, every dot of the name stays.
  EXPECT_EQ(OutputFileName("IMG.2024.02", ".png", false), "IMG.2024.02.png");
  // The name's trailing dot and the extension's leading one become a single dot, while the folder
  // is dropped here as well.
  EXPECT_EQ(OutputFileName("sub/IMG.2024.", ".png", false), "IMG.2024.png");

  // A dot makes an extension when it is the pattern's own text, stands in the last path part and
  // has no placeholder behind it. "x.%filename%" has none, because what follows the dot comes from
  // the photo.
  struct PatternCase { const char* pattern; bool own; } patterns[] = {
      {"%filename%", false},     {"%filename%.tif", true}, {"photo.tif", true}, {"x.%filename%", false},
      {"a.b/%filename%", false}, {"%filename%_%%1", false}, {"", false},        {"%a%b.c%d%", false},
  };
  for (const PatternCase& c : patterns) EXPECT_EQ(PatternNamesExtension(c.pattern), c.own) << c.pattern;

  // The length limit covers the whole name with its extension, so the cut falls on the base:
  // ".jpg" takes 4 bytes and the letters fill what is left.
  std::string longName = OutputFileName(std::string(300, 'a'), ".jpg");
  EXPECT_EQ(longName, std::string(MaxOutputNameLength - 4, 'a') + ".jpg");
  // The text is 200 characters of two bytes each, 400 bytes in all, which is longer than a name
  // may be.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA9";
  std::string cut = OutputFileName(umlauts, ".jpg");
  // The length is compared with at most, not with equal: keeping a character whole can cost one
  // byte of the limit.
  EXPECT_LE(cut.size(), MaxOutputNameLength);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".jpg");
  EXPECT_EQ((cut.size() - 4) % 2, 0u) << "cut between the two bytes of a character";
  // An overlong extension is cut to its own limit, which includes the dot; the 1 is the "x" in
  // front.
  EXPECT_EQ(OutputFileName("x", "." + std::string(100, 'e')).size(), 1 + MaxOutputExtLength);
}

// ---- Checks ------------------------------------------------------------------------------

TEST_F(ApplyTest, ChecksComeInOrderAndWriteNothing) {
  std::string photo = Photo("p.png");
  std::string items = Items({kPngSink});
  IPtr<IJsonObject> good = Recipe(items);
  std::string regular = Put((Tmp.Path() / "plain.txt").string());
  // The watch folder is to lie below a regular file, where no folder can be made. That brings out
  // error 102, with the folder's path in "extra".
  IPtr<IJsonObject> watched = Recipe(items, R"(,"watchFolder":{"enabled":true,"destFolder":")" + regular + R"(/sub"})");
  // Several rows have more than one thing wrong, and the code shows which check came first:
  // without a recipe, key, photo and process id the answer is 100 for the recipe; with the recipe
  // there it is 101; with the process id too it is 100 again, for the key. A missing photo (105)
  // is reported after these.
  struct Case {
    const char* what;
    IPtr<IJsonObject> recipe;
    std::string key, source, pid, options;
    int code;
    std::string extra;
  } cases[] = {
      {"no recipe", nullptr, "", "", "", "{}", 100, ""},
      {"recipe before process id", nullptr, "k", photo, "", "{}", 100, ""},
      {"no process id", good, "", "", "", "{}", 101, ""},
      {"process id ..", good, "k", photo, "..", "{}", 101, ""},
      {"process id a/b", good, "k", photo, "a/b", "{}", 101, ""},
      {"process id a\\b", good, "k", photo, "a\\b", "{}", 101, ""},
      {"process id with NUL", good, "k", photo, std::string("a\0b", 3), "{}", 101, ""},
      {"process id of 300 bytes", good, "k", photo, std::string(300, 'p'), "{}", 101, ""},
      {"no recipe key", good, "", "", "p1", "{}", 100, ""},
      {"recipe key ..", good, "..", photo, "p1", "{}", 100, ""},
      {"recipe key a\\b", good, "a\\b", photo, "p1", "{}", 100, ""},
      {"no photo", good, "k", "", "p1", "{}", 105, ""},
      {"missing photo", good, "k", Photos + "/none.png", "p1", "{}", 105, ""},
      {"a folder as photo", good, "k", Photos, "p1", "{}", 105, ""},
      {"items unreadable", Recipe(R"({"id":"filesink"})"), "k", photo, "p1", "{}", 100, ""},
      {"items missing", Parse("{}"), "k", photo, "p1", "{}", 100, ""},
      {"unknown effect", Recipe(R"([{"id":"nosuchfx"}])"), "k", photo, "p1", "{}", 100, ""},
      {"watch folder under a file", watched, "k", photo, "p1", R"({"imageSource":"watch"})", 102, regular + "/sub"},
  };
  for (const Case& c : cases) {
    IPtr<IJsonObject> reply = ApplyRecipeToFile(c.recipe, c.key, c.source, 0, Parse(c.options), c.pid);
    // The whole reply is compared, so both lists must be present and empty, and "extra" must be
    // there even when it has nothing to say.
    EXPECT_EQ(Json(reply), Json(Parse(R"({"success":[],"failed":[],"error":{"code":)" + std::to_string(c.code) +
                                      R"(,"extra":")" + c.extra + R"("}})")))
        << c.what;
    // Even the store's root must not exist: a refused application may not leave an empty process
    // folder behind.
    EXPECT_FALSE(Exists(Store())) << c.what << ": " << testing::PrintToString(Files(Tmp.Path().string()));
    // The photo must still be in its place, with no folder made beside it.
    EXPECT_EQ(Files(Photos), std::set<std::string>{"p.png"}) << c.what;
  }
}

// ---- Results -------------------------------------------------------------------------------

TEST_F(ApplyTest, AResultIsNamedAfterThePhotoAndItemed) {
  std::string photo = Photo("IMG_7.png");
  // The second pattern reaches the program as "sub\%filename%_%%1": the expansion gives
  // "sub\IMG_7_%1", the folder part is dropped, and ".png" is added from the format.
  IPtr<IJsonObject> reply = Apply(Recipe(Items({R"({"id":"filesink","targetformat":"image/jpeg"})",
                                                R"({"id":"filesink","targetformat":"image/png","targetfilename":"sub\\%filename%_%%1"})"})),
                                  photo);
  std::string dir = ProcessDir();
  // The entries come in the order of the sinks. The test relies on this below, where it takes the
  // first entry to be the JPEG.
  EXPECT_EQ(Dests(reply, "success"), (std::vector<std::string>{dir + "/IMG_7.jpg", dir + "/IMG_7_%1.png"})) << Json(reply);
  EXPECT_EQ(Dests(reply, "failed"), std::vector<std::string>{});
  IPtr<IJsonObject> first = reply->GetA("success")->GetO(0);
  EXPECT_EQ(first->GetS("source"), photo);
  EXPECT_EQ(first->GetS("pid"), "p1");
  EXPECT_EQ(first->GetS("fid"), "IMG_7.jpg");
  EXPECT_EQ(first->GetS("caption"), "IMG_7.jpg");
  for (const std::string& dest : Dests(reply, "success")) {
    EXPECT_GT(SizeOf(dest), 0) << dest;
    IPtr<IJsonObject> item;
    // The item's file name is the result's with ".pwl" added behind its extension, so a JPEG and a
    // PNG of one photo have separate items.
    LoadProcessItem(dest + ".pwl", item);
    EXPECT_EQ(GetProcessItemTarget(item), dest);
    EXPECT_EQ(item->GetS("source"), photo);
    EXPECT_FALSE(IsProcessItemFailed(item));
  }
  // The time in the reply has to be the one stored in the item; two separate readings of the clock
  // would differ by more than the tolerance.
  EXPECT_NEAR(first->GetD("creationTime"), [&] {
    IPtr<IJsonObject> item;
    LoadProcessItem(dir + "/IMG_7.jpg.pwl", item);
    return item->GetD("creationTime");
  }(), 1e-9);
  EXPECT_TRUE(Exists(photo)) << "no processed folder: the photo stays";
}

TEST_F(ApplyTest, KeysAndProcessIdsWithTwoDotsInsideAreOrdinaryNames) {
  std::string photo = Photo("s.png");
  // Two dots are refused when they are the whole key or process id, as
  // ChecksComeInOrderAndWriteNothing shows; within a longer name they cannot lead to the parent
  // folder.
  IPtr<IJsonObject> reply = Apply(Recipe(Items({kPngSink})), photo, "run..1", "{}", "app://books/Summer..2024.pwk");
  const std::string dir = Dir("app___books_Summer..2024.pwk", "run..1");
  EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{dir + "/s.png"}) << Json(reply);
  // A successful reply has no "error" object at all, not one with a code of zero.
  EXPECT_EQ(reply->GetO("error"), nullptr) << Json(reply);
  EXPECT_GT(SizeOf(dir + "/s.png"), 0);
  EXPECT_TRUE(Exists(dir + "/s.png.pwl"));
}

TEST_F(ApplyTest, SameNamesNeverOverwriteEachOther) {
  std::string photo = Photo("a.png");
  std::string dir = ProcessDir();
  // This file stands for one that some other writer left: the name is taken although no item
  // belongs to it.
  Put(dir + "/IMG_1234.png", "older");
  // Two sinks of one name, a name taken before the run, and a second application.
  IPtr<IJsonObject> recipe = Recipe(Items({kPngSink, kPngSink, R"({"id":"filesink","targetformat":"png","targetfilename":"IMG_1234"})"}));
  // The second sink finds a.png taken by the first and gets a0000.png. The digits that end
  // "IMG_1234" are part of the name, so the counter is added behind them and 1234 is not raised to
  // 1235.
  IPtr<IJsonObject> reply = Apply(recipe, photo);
  EXPECT_EQ(Dests(reply, "success"),
            (std::vector<std::string>{dir + "/a.png", dir + "/a0000.png", dir + "/IMG_12340000.png"}))
      << Json(reply);
  // The process folder is the same, so the counters go on: with a.png and a0000.png taken, the two
  // sinks get 0001 and 0002.
  reply = Apply(recipe, photo);
  EXPECT_EQ(Dests(reply, "success"),
            (std::vector<std::string>{dir + "/a0001.png", dir + "/a0002.png", dir + "/IMG_12340001.png"}))
      << Json(reply);
  // The content shows that the older file was left alone and not replaced by one of the same name.
  EXPECT_EQ(ReadFile(dir + "/IMG_1234.png"), "older");
  for (const char* n : {"a.png", "a0000.png", "a0001.png", "a0002.png", "IMG_12340000.png", "IMG_12340001.png"}) {
    EXPECT_GT(SizeOf(dir + "/" + n), 0) << n;
    EXPECT_TRUE(Exists(dir + "/" + n + ".pwl")) << n;
  }
}

// A result keeps the photo's whole base name and changes only its extension; a counter is
// appended only when the name is taken, and only a counter the search appended counts on.
TEST_F(ApplyTest, ResultNamesKeepThePhotosName) {
  // The rows hold names in which a counter could be misread. "SHOT00070000.PNG" blocks
  // "shot00070000.png" despite its capitals, so the next name is "shot00070001.png";
  // "IMG.2025.png" must not matter to a photo called "IMG.2024.03".
  struct Case {
    const char* what;
    const char* photo;
    const char* sink;  // the sink's keys after "id"
    std::vector<std::string> taken;
    std::vector<std::string> results;  // of two applications in turn
  } cases[] = {
      {"dotted name", "IMG.2024.02.jpg", R"("targetformat":"image/png")", {},
       {"IMG.2024.02.png", "IMG.2024.020000.png"}},
      {"dotted name taken", "IMG.2024.03.jpg", R"("targetformat":"image/png")", {"IMG.2024.03.png", "IMG.2025.png"},
       {"IMG.2024.030000.png", "IMG.2024.030001.png"}},
      {"digits ending the name", "IMG_2024.jpg", R"("targetformat":"image/png")", {"IMG_2024.png"},
       {"IMG_20240000.png", "IMG_20240001.png"}},
      {"digits and a counter taken", "shot0007.png", R"("targetformat":"png")", {"shot0007.png", "SHOT00070000.PNG"},
       {"shot00070001.png", "shot00070002.png"}},
      {"jpeg", "a.b.c.png", R"("targetformat":"image/jpeg")", {}, {"a.b.c.jpg", "a.b.c0000.jpg"}},
      {"the pattern's own extension", "IMG.2024.04.jpg", R"("targetformat":"png","targetfilename":"%filename%.tif")",
       {}, {"IMG.2024.04.png", "IMG.2024.040000.png"}},
      {"a value after the pattern's dot", "IMG.2024.05.jpg",
       R"("targetformat":"png","targetfilename":"x.%filename%")", {}, {"x.IMG.2024.05.png", "x.IMG.2024.050000.png"}},
      {"a plain name", "p.png", R"("targetformat":"png","targetfilename":"out.2024.tif")", {},
       {"out.2024.png", "out.20240000.png"}},
  };
  for (const Case& c : cases) {
    const std::string photo = Photo(c.photo);
    // The row's index makes its process id ("n0", "n1" and so on), so each row has a folder of its
    // own and is not disturbed by names taken in another.
    const std::string pid = std::string("n") + std::to_string(&c - cases);
    const std::string dir = Dir("app___books_r.pwk", pid);
    for (const std::string& t : c.taken) Put(dir + "/" + t, "older");
    std::vector<std::string> got;
    for (int round = 0; round < 2; ++round) {
      IPtr<IJsonObject> reply = Apply(Recipe(Items({std::string(R"({"id":"filesink",)") + c.sink + "}"})), photo,
                                      pid, "{}", "app://books/r.pwk");
      // The folder and its slash are cut off, which leaves names that can be compared with the
      // table.
      for (const std::string& d : Dests(reply, "success")) got.push_back(d.substr(dir.size() + 1));
    }
    EXPECT_EQ(got, c.results) << c.what;
    for (const std::string& t : c.taken) EXPECT_EQ(ReadFile(dir + "/" + t), "older") << c.what << ": " << t;
  }
}

// A photo whose name starts with a dot keeps that name in its results, their items and
// numbered names, and when it is moved.
TEST_F(ApplyTest, NamesThatStartWithADotAreNames) {
  const std::string photo = Photo(".hidden");
  std::vector<std::string> got;
  // The first round moves the photo into "done", so the second is refused for want of a photo and
  // adds nothing to the list.
  for (int round = 0; round < 2; ++round)
    for (const std::string& d :
         Dests(Apply(Recipe(Items({kPngSink})), photo, "p1", R"({"processedImageTargetDir":"done"})"), "success"))
      got.push_back(fs::path(d).filename().string());
  // The second run finds the photo moved: it has no photo to render.
  ASSERT_EQ(got, std::vector<std::string>{".hidden.png"});
  const std::string dir = ProcessDir();
  EXPECT_GT(SizeOf(dir + "/.hidden.png"), 0);
  IPtr<IJsonObject> item;
  LoadProcessItem(dir + "/.hidden.png.pwl", item);
  EXPECT_EQ(GetProcessItemTarget(item), dir + "/.hidden.png");
  // A moved photo gets a counter even in a new folder. The leading dot begins no extension, so the
  // number goes to the end of the name: ".hidden0000".
  EXPECT_EQ(Files(Photos), (std::set<std::string>{"done", "done/.hidden0000"}));
  // Taken names are counted on after the whole name.
  const std::string again = Photo(".again.jpg");
  got.clear();
  // No processed folder is given this time, so the photo stays and both rounds render it; the
  // second has to take a counter.
  for (int round = 0; round < 2; ++round)
    for (const std::string& d : Dests(Apply(Recipe(Items({kPngSink})), again), "success"))
      got.push_back(fs::path(d).filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{".again.png", ".again0000.png"}));
  // Every leading dot stays: photos named by dots, or by dots and what looks like an
  // extension, do not meet in one result name; one named by dots alone gets no hidden one.
  got.clear();
  for (const char* name : {".jpg", "..jpg", "...", "...."})
    for (const std::string& d : Dests(Apply(Recipe(Items({kPngSink})), Photo(name)), "success"))
      got.push_back(fs::path(d).filename().string());
  // A base made of dots alone gets the underscore: "..." becomes "_..." and with ".png"
  // "_....png". In ".jpg" and "..jpg" the letters belong to the name, so ".png" is simply added.
  EXPECT_EQ(got, (std::vector<std::string>{".jpg.png", "..jpg.png", "_....png", "_.....png"}));
  // A file of the process folder named only by the item extension is no item.
  EXPECT_FALSE(IsProcessItemFile(dir + "/.pwl"));
  EXPECT_TRUE(IsProcessItemFile(dir + "/.hidden.png.pwl"));
}

// Results state the resolution of their render, PNG as JPEG does: the sink's own under the
// product whose sinks name it, else the same default in both formats. Read by Python's
// imaging library (JFIF density, PNG pHYs).
TEST_F(ApplyTest, ResultsStateTheRendersResolution) {
  const std::string photo = Photo("r.png");
  // The resolution is passed as text and pasted in without quotes, so 72.4 reaches the recipe as a
  // number exactly as it is written here.
  auto sink = [](const char* format, const char* resolution) {
    return std::string(R"({"id":"staticfilesink","targetformat":")") + format + R"(","resolution":)" + resolution +
           R"(,"autoresolution":false})";
  };
  // Product 713 states the sink's own value, and 72.4 is read back as 72. For product 0 the sink's
  // 150 has no effect and both formats state 300.
  struct Case {
    int32_t product;
    const char* resolution;
    const char* stated;
  } cases[] = {{713, "300", "300 300"}, {713, "150", "150 150"}, {713, "72.4", "72 72"}, {0, "150", "300 300"}};
  std::string files;
  std::vector<std::string> want;
  int n = 0;
  for (const Case& c : cases) {
    IPtr<IJsonObject> reply =
        ApplyRecipeToFile(Recipe(Items({sink("image/png", c.resolution), sink("image/jpeg", c.resolution)})),
                          "app://books/r.pwk", photo, c.product, Parse("{}"), "d" + std::to_string(n++));
    const std::vector<std::string> dests = Dests(reply, "success");
    ASSERT_EQ(dests.size(), 2u) << Json(reply);
    for (const std::string& d : dests) {
      // The quotes keep each path a single argument of the shell command that popen runs.
      files += " '" + d + "'";
      // The expected text is added once for each result, so the PNG and the JPEG of a row must
      // agree; four rows make eight lines.
      want.push_back(c.stated);
    }
  }
  // Python rounds because PNG stores whole pixels per metre: 300 per inch is stored as 11811,
  // which reads back as a little under 300. A picture that states no resolution prints "0 0", and
  // Python's error output is sent into the same pipe, so either shows up in the comparison.
  FILE* p = ::popen((testsupport::Python() + " -c \"import sys\nfrom PIL import Image\nfor f in sys.argv[1:]:\n"
                     "  d = Image.open(f).info.get('dpi', (0, 0))\n  print(round(d[0]), round(d[1]))\"" + files +
                     " 2>&1").c_str(),
                    "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> got;
  char line[256];
  while (std::fgets(line, sizeof line, p)) got.push_back(std::string(line, std::strcspn(line, "\n")));
  // The exit status is checked too, so a script that broke off is reported as such and not just as
  // lines that are missing.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(got, want);
}

TEST_F(ApplyTest, ConcurrentAppliesGetDistinctResults) {
  std::string photo = Photo("c.png");
  // Each thread writes to its own place in the array, so the replies need no lock; they are read
  // after the threads have been joined.
  IPtr<IJsonObject> reply[4];
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        // The threads share the key, the process id and the photo, so they compete for the same
        // names in one folder. Each parses its own recipe, and the options are null here, which
        // must work like an empty object.
        reply[i] = ApplyRecipeToFile(Recipe(Items({kPngSink, kPngSink})), "app://books/r.pwk", photo, 0, nullptr, "p1");
      });
    for (std::thread& t : threads) t.join();
  }
  std::set<std::string> dests;
  for (auto& r : reply)
    for (const std::string& d : Dests(r, "success")) {
      // A failed insertion means that two sinks were given the same file, which is what the
      // reservation of names has to prevent.
      EXPECT_TRUE(dests.insert(d).second) << d;
      EXPECT_GT(SizeOf(d), 0) << d;
    }
  // Four applications with two sinks each make eight results; a render that failed would leave the
  // number short.
  EXPECT_EQ(dests.size(), 8u);
}

TEST_F(ApplyTest, AFailedRenderLeavesNoReservationAndMovesThePhoto) {
  // The file exists, so it passes the checks made in advance and fails when it is rendered. That
  // is reported as a failed result and not as error 105.
  std::string photo = Put(Photos + "/broken.png", "not a picture");
  // Both folders are given so that the test shows which one is chosen: a failed result sends the
  // photo to "bad", and "done" is not even made.
  IPtr<IJsonObject> reply = Apply(Recipe(Items({kPngSink})), photo, "p1", R"({"failedImageTargetDir":"bad","processedImageTargetDir":"done"})");
  std::string dir = ProcessDir();
  EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{}) << Json(reply);
  // The entry names the file that the result would have had, although no such file remains.
  EXPECT_EQ(Dests(reply, "failed"), std::vector<std::string>{dir + "/broken.png"});
  EXPECT_FALSE(Exists(dir + "/broken.png")) << "the empty reservation is removed";
  IPtr<IJsonObject> item;
  // The item outlives the failure: it is what records that the result failed, while the picture's
  // empty file is gone.
  LoadProcessItem(dir + "/broken.png.pwl", item);
  EXPECT_TRUE(IsProcessItemFailed(item));
  EXPECT_NEAR(reply->GetA("failed")->GetO(0)->GetD("creationTime"), item->GetD("creationTime"), 1e-9);
  EXPECT_EQ(Files(Photos), (std::set<std::string>{"bad", "bad/broken0000.png"}));
}

TEST_F(ApplyTest, AMissingMaskOrFrameFailsTheResultByName) {
  // The photo unchanged is no result of such a recipe: the result fails, and says why.
  std::string photo = Photo("m.png");
  std::string dir = ProcessDir();
  for (const std::string node : {R"({"id":"mask","filename":"Nowhere-mask.png","channel":"red"})",
                                 R"({"id":"frame","dpi":96,"filename":"Nowhere.ini"})"}) {
    // The name is free again after each failure, so both rounds, and the good recipe at the end,
    // get "m.png" and not a numbered name.
    IPtr<IJsonObject> reply = Apply(Recipe(Items({node, kPngSink})), photo);
    EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{}) << Json(reply);
    // The test has to stop here when the list is empty, because the next line reads its first
    // entry.
    ASSERT_EQ(Dests(reply, "failed"), std::vector<std::string>{dir + "/m.png"}) << Json(reply);
    const std::string reason = reply->GetA("failed")->GetO(0)->GetS("reason");
    // The reason must hold the missing file's name in quotes. Either name is accepted, as the same
    // lines serve both rounds.
    EXPECT_TRUE(reason.find("\"Nowhere-mask.png\"") != std::string::npos ||
                reason.find("\"Nowhere.ini\"") != std::string::npos)
        << Json(reply);
    EXPECT_FALSE(Exists(dir + "/m.png"));
  }
  // A recipe that renders has no reason in its entries.
  IPtr<IJsonObject> reply = Apply(Recipe(Items({kPngSink})), photo);
  ASSERT_EQ(Dests(reply, "success"), std::vector<std::string>{dir + "/m.png"}) << Json(reply);
  EXPECT_EQ(Json(reply).find("reason"), std::string::npos) << Json(reply);
}

TEST_F(ApplyTest, ProcessedAndFailedFoldersStayBesideThePhoto) {
  // A path part that is exactly ".." is refused wherever it stands, even in "done/..", which would
  // lead back to the photo's own folder. Dots within a longer part, as in "a..b/..c", are ordinary
  // names.
  struct Case { const char* option; const char* movedTo; } cases[] = {
      {"done", "done/p0000.png"},
      {"done/deeper", "done/deeper/p0000.png"},
      {"done..2024", "done..2024/p0000.png"},
      {"a..b/..c", "a..b/..c/p0000.png"},
      {"..", nullptr},
      {"done/..", nullptr},
      {"../escape", nullptr},
      {"a/../../escape", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The folder is made anew for each row, so what an earlier row moved can neither change the
    // counter nor appear in the listing.
    fs::remove_all(Photos);
    fs::create_directories(Photos);
    std::string photo = Photo("p.png");
    // The process id stays the same, so the results collect in the process folder under rising
    // numbers; this test looks at the photo's folder alone.
    Apply(Recipe(Items({kPngSink})), photo, "p1", std::string(R"({"processedImageTargetDir":")") + c.option + "\"}");
    std::set<std::string> files = Files(Photos);
    if (c.movedTo) {
      EXPECT_TRUE(files.count(c.movedTo)) << c.option << ": " << testing::PrintToString(files);
      EXPECT_FALSE(files.count("p.png")) << c.option;
    } else {
      // With a refused option the photo stays where it is, and no part of the path has been made,
      // such as the "a" of "a/../../escape".
      EXPECT_EQ(files, std::set<std::string>{"p.png"}) << c.option;
    }
  }
  // Both escaping rows would have ended at this path: "photos" lies directly in Tmp, and each of
  // them climbs one level out of it.
  EXPECT_FALSE(Exists((Tmp.Path() / "escape").string()));
}

TEST_F(ApplyTest, WatchRuleAndRecipesWithoutSinks) {
  std::string photo = Photo("w.png");
  // Neither folder of this path exists yet, so a result found there shows that the application
  // makes the missing ones.
  std::string watch = (Tmp.Path() / "watch" / "out").string();
  std::string watchJson = R"(,"watchFolder":{"enabled":true,"destFolder":")" + watch + R"("})";
  // The watch folder is used when the recipe has it enabled and the options name "watch" as the
  // photo's source. The two applications that follow each take one of these conditions away and
  // get their result in the process folder.
  IPtr<IJsonObject> reply = Apply(Recipe(Items({kPngSink}), watchJson), photo, "p1", R"({"imageSource":"watch"})");
  EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{watch + "/w.png"}) << Json(reply);
  EXPECT_TRUE(Exists(ProcessDir() + "/w.png.pwl")) << "the item stays in the process folder";

  reply = Apply(Recipe(Items({kPngSink}), watchJson), photo, "p2", R"({"imageSource":"folder"})");
  EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{ProcessDir("p2") + "/w.png"});
  reply = Apply(Recipe(Items({kPngSink}), R"(,"watchFolder":{"enabled":false,"destFolder":")" + watch + R"("})"), photo,
                "p3", R"({"imageSource":"watch"})");
  EXPECT_EQ(Dests(reply, "success"), std::vector<std::string>{ProcessDir("p3") + "/w.png"});

  // A recipe without a sink is no error: the reply has two empty lists and no "error", and the
  // processed folder is ignored because nothing was processed.
  reply = Apply(Recipe(Items({R"({"id":"mirrorv"})"})), photo, "p4", R"({"processedImageTargetDir":"done"})");
  EXPECT_EQ(Json(reply), R"({"success":[],"failed":[]})");
  EXPECT_TRUE(Exists(photo)) << "without results the photo stays";
}

}  // namespace

// ---- Result bytes ------------------------------------------------------------------------

namespace {

std::string FileMD5(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return DigestToHex(MD5Buffer(bytes.data(), bytes.size()));
}

// The percentage is written as a fraction, so "0.25" means 25 %. Both axes get the same value,
// which keeps the picture's proportions.
std::string PctScale(const char* pct) {
  const std::string value = std::string(R"({"unit":"pct","values":[{"unit":"pct","value":)") + pct + R"(,"ref":0}]})";
  return R"({"id":"scaling","transformationtype":"scale","scalex":)" + value + R"(,"scaley":)" + value + "}";
}

// The quality is a fraction as well, and it is filed under the name of the format to which it
// applies.
const char* kJpegSink90 =
    R"({"id":"filesink","targetformat":"image/jpeg","targetformatoptions":{"image/jpeg":{"quality":0.9}}})";

// The worker's picture metadata: every effect source reads its photo's EXIF, XMP and IPTC,
// and JPEG results get them back.
class ApplyOutputTest : public ApplyTest {
 protected:
  void SetUp() override {
    // The base class comes first, as its SetUp prepares the services to which the metadata classes
    // are added.
    ApplyTest::SetUp();
    RegisterJPEGMetaDataClasses();
    RegisterOnDemandByTypeInfo<IMetaData>(IPtr<ICreator>(New<TIMetaDataCreator>()), HInstance);
  }
};


// The bytes of "apply" results for a table of photos (made by PIL, ImageMagick and
// exiftool: odd sizes, 4:2:0 and 4:4:4, baseline and progressive, EXIF orientations 6 and
// 3) and recipes (25, 50 and 100 %, a fit into a pixel box, an effect after the resize,
// PNG and JPEG at several qualities). The digests were taken from the results of a build
// before the apply path was made faster (the PNG ones again when PNG results began to state
// their resolution); a change of the loaders, resamplers, savers or the metadata written
// back shows here as a changed result.
TEST_F(ApplyOutputTest, ResultsKeepTheirBytes) {
  const std::string fixtures = (testsupport::SourceDir() / "tests/tasks/fixtures/apply").string();
  // The picture is fitted into 320 by 240 with its proportions kept, so one side reaches the box
  // and the other stays inside: the wide photo comes out as 320 by 213.
  const std::string fit =
      R"({"id":"scaling","transformationtype":"scale","scalemode":"proportional",)"
      R"("scalex":{"unit":"ncpx","values":[{"unit":"ncpx","value":320,"ref":0}]},)"
      R"("scaley":{"unit":"ncpx","values":[{"unit":"ncpx","value":240,"ref":0}]}})";
  // In the rows that use it this node stands behind the scaling, so it works on the picture that
  // was already made smaller.
  const std::string tonal = R"({"id":"brightnesscontrast","brightness":0.1,"contrast":0.2})";
  const std::string png = R"({"id":"filesink","targetformat":"image/png"})";
  // Without a quality of its own this sink brings the default of the JPEG output into the digests,
  // so a change of that default shows too.
  const std::string jpegDefault = R"({"id":"filesink","targetformat":"image/jpeg"})";
  const std::string jpeg75 =
      R"({"id":"filesink","targetformat":"image/jpeg","targetformatoptions":{"image/jpeg":{"quality":0.75}}})";
  // The sizes follow from the photo's full size, with halves going to the even number:
  // small444.jpg is 333 by 219, half of it is 166.5 by 109.5, and the row expects 166 by 110.
  struct Case {
    const char* photo;
    std::vector<std::string> nodes;
    int width, height;
    const char* md5;
  } cases[] = {
      {"wide420.jpg", {PctScale("0.25"), kJpegSink90}, 250, 167, "dc28b050be865fec1dbec1b12e739d79"},
      {"small444.jpg", {PctScale("0.25"), kJpegSink90}, 83, 55, "24841930c7b5273db3a33c9f01318af2"},
      {"turned6.jpg", {PctScale("0.25"), kJpegSink90}, 100, 151, "629d05de074ea7cbcf15f281f42eb84f"},
      {"upside3.jpg", {PctScale("0.25"), kJpegSink90}, 64, 97, "1228f1f287a302e13f7755c8b98e6354"},
      {"wide420.jpg", {PctScale("0.5"), kJpegSink90}, 500, 334, "21b494b7b9a95a1bd87ecb9d12349c22"},
      {"turned6.jpg", {PctScale("0.5"), kJpegSink90}, 200, 302, "056a8d35f17a8ca862e72497de4bef1d"},
      {"small444.jpg", {kJpegSink90}, 333, 219, "afd0ebff40dc376e96ff4924a9fc682e"},
      {"turned6.jpg", {kJpegSink90}, 401, 603, "3335601c2495bcf239b16e639d4fee84"},
      {"upside3.jpg", {PctScale("1"), kJpegSink90}, 257, 389, "a7dda514f112f20d7875dc3c3d96dda3"},
      {"wide420.jpg", {PctScale("0.25"), tonal, kJpegSink90}, 250, 167, "ddb35c5ba54fb2be07d187a5dbd86778"},
      {"wide420.jpg", {fit, jpeg75}, 320, 213, "7a3bbf33a03b6aebb1e48ba568be5fae"},
      {"turned6.jpg", {PctScale("0.33"), jpegDefault}, 132, 199, "31ba999be236d1e9663762b46517ec58"},
      {"upside3.jpg", {PctScale("0.25"), png}, 64, 97, "b0dd9b29468bb0a59523b4f355593fc7"},
      {"small444.jpg", {PctScale("0.5"), png}, 166, 110, "63b64b8d69dd26efe87a9c3aa7d17c0e"},
      {"even420.jpg", {kJpegSink90}, 480, 320, "eae38f492bb3e1a9b8b2070ed4f1641a"},
      // A scale node switched off leaves the photo whole: the same bytes as no node.
      {"even420.jpg",
       {PctScale("0.25").insert(1, R"("enabled":false,)"), kJpegSink90},
       480,
       320,
       "eae38f492bb3e1a9b8b2070ed4f1641a"},
      {"even420.jpg", {PctScale("0.25"), tonal, kJpegSink90}, 120, 80, "aa1fa16d449c3c454c86e3d47950dd52"},
      {"even6.jpg", {PctScale("1"), kJpegSink90}, 264, 400, "17b76e52f69f6f3c2744ce89886b57f3"},
      // Sides that divide by 2, 4 and 8 and shrinks by half or more: the resampler's work on
      // the whole decoded photo, not a decode at a fraction of the size.
      {"even420.jpg", {PctScale("0.5"), kJpegSink90}, 240, 160, "e2b62d72cf01cd6a17a477eb38183add"},
      {"even420.jpg", {PctScale("0.3"), kJpegSink90}, 144, 96, "00f58dce0929c0ccd39374df0dfa1a5f"},
      {"even420.jpg", {PctScale("0.25"), kJpegSink90}, 120, 80, "49b5257978341e61ec66f32b603d3427"},
      {"even420.jpg", {PctScale("0.125"), kJpegSink90}, 60, 40, "0a9a4122e1c29a2a4f1e3ff84a939bfd"},
      {"even6.jpg", {PctScale("0.25"), kJpegSink90}, 66, 100, "4d7f4fd730ab9529f58d43f57b357abd"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string photo = Photos + "/" + c.photo;
    // Several rows use the same photo, so the copy must be allowed to replace the one that an
    // earlier row left.
    fs::copy_file(fixtures + "/" + c.photo, photo, fs::copy_options::overwrite_existing);
    // The list is put together here because Items takes its nodes as a braced list and cannot be
    // given a vector.
    std::string items = R"([{"id":"plenwickfilesource"})";
    for (const std::string& node : c.nodes) items += "," + node;
    // A process id for each row keeps results of the same photo out of each other's way, and in a
    // failure message its number tells which row it was, counted from 0.
    const std::string pid = "out" + std::to_string(n++);
    IPtr<IJsonObject> reply = Apply(Recipe(items + "]"), photo, pid);
    const std::vector<std::string> dests = Dests(reply, "success");
    ASSERT_EQ(dests.size(), 1u) << pid << " " << Json(reply);
    IPtr<IBitmap32> result = NewBitmap32();
    TImageLoader loader;
    loader.SetFilename(dests[0]);
    // The result is decoded again for its size, so a wrong size is reported as such; a digest that
    // differs would not say what had changed.
    ASSERT_TRUE(loader.LoadAsBitmap32(result)) << pid;
    EXPECT_EQ(result->GetWidth(), c.width) << pid << " " << c.photo;
    EXPECT_EQ(result->GetHeight(), c.height) << pid << " " << c.photo;
    EXPECT_EQ(FileMD5(dests[0]), c.md5) << pid << " " << c.photo;
  }
}

}  // namespace

}  // namespace apply_recipe_test
