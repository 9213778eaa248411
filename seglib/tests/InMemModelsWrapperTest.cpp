// Engines whose models lie in the host's memory, on the shared models and the portrait; and the
// text forms of the engine and network input modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "seglib/segmentation/impl/aes_crypt.h"
#include "seglib/segmentation/impl/c_interface/qovra_mce_config_helpers.h"
#include "seglib/segmentation/impl/mce_in_mem_models_wrapper.h"
#include "seglib/segmentation/impl/seglib_logger.h"
#include "seglib/tests/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace qovra {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing_log::LogCapture;

using Models = MCEInMemModelsWrapper::InMemoryModels;
using Bytes = MCEInMemModelsWrapper::InMemoryBytes;

constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kIV = "F0E0D0C0B0A090807060504030201000";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A spec of engine `impl` whose model is the instantiated ONNX model at `path`.
std::string Spec(const std::string& path, const std::string& impl = "onnxrt") {
  // One ONNX Runtime thread: its own pool is not built for ThreadSanitizer.
  return R"({"nn_segmentation_impl": {")" + impl +
         R"(": {"model_source": {"instantiated_model": {"onnx_model": {"model_path": ")" + path +
         R"("}}}, "inter_threads": 1, "intra_threads": 1}}, "size": {"width": 256, "height": 256}})";
}

// An NN-only engine over the specs (JSON texts).
std::string Document(const std::vector<std::string>& specs) {
  std::string list;
  for (const std::string& spec : specs) list += (list.empty() ? "" : ", ") + spec;
  return R"({"seglib": {"mce_config": {"engine_mode": "nn_only", "segmentations": [)" + list + "]}}}";
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

class InMemModels : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_MODELS();
    model_ = ReadBytes((velto::testing::modelsDir() / "person_256x256.onnx").string());
    ASSERT_FALSE(model_.empty());
    cv::Mat portrait = cv::imread((velto::testing::modelsDir() / "portrait_512x512.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(portrait.empty());
    cv::cvtColor(portrait, rgb_, cv::COLOR_BGR2RGB);
  }

  Bytes Plain() const { return Bytes{model_.data(), model_.size(), false}; }

  // The mask of the portrait, copied.
  cv::Mat Segment(MCEInMemModelsWrapper& wrapper) {
    const qovra_frame_span span{rgb_.data, 512, 512, 3, qovra_depth_type_8U, rgb_.step[0]};
    bool new_mask = false;
    const qovra_frame* mask = wrapper.NextFrame(span, new_mask);
    if (!mask) return cv::Mat();
    return cv::Mat(static_cast<int>(mask->height), static_cast<int>(mask->width), CV_8UC1, mask->data).clone();
  }

  std::vector<uint8_t> model_;
  cv::Mat rgb_;
};

TEST_F(InMemModels, APathWithoutBufferTakesTheEmptyKeyOnlyWhenDefaultsAreOn) {
  const std::string document = Document({Spec("${SEGLIB_MODELS_ROOT_PATH}/person.onnx")});
  Models models;
  models.onnx_models[""] = Plain();
  models.use_default_model = true;
  MCEInMemModelsWrapper wrapper(document.data(), document.size(), models, "/in-memory", nullptr);
  const cv::Mat mask = Segment(wrapper);
  ASSERT_EQ(mask.size(), cv::Size(512, 512));
  EXPECT_GT(cv::countNonZero(mask), 512 * 512 / 10);
  EXPECT_EQ(wrapper.registrations(), 1u);

  models.use_default_model = false;
  LogCapture capture(GetSeglibLogger());
  try {
    MCEInMemModelsWrapper failing(document.data(), document.size(), models, "/in-memory", nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to create MCEInMemModelsWrapper engine");
  }
  EXPECT_THAT(capture.Lines(), Contains("error|Instantiated model registry created null instance"));

  // The path as the document expands it finds its own entry.
  Models named;
  named.onnx_models["/in-memory/person.onnx"] = Plain();
  MCEInMemModelsWrapper by_path(document.data(), document.size(), named, "/in-memory", nullptr);
  EXPECT_FALSE(Segment(by_path).empty());
}

TEST_F(InMemModels, SpecsOfOnePathShareAnInstanceWhileOpenCVDNNMakesOneForEveryRequest) {
  LogCapture capture(GetSeglibLogger());
  Models models;
  models.onnx_models["a.onnx"] = Plain();
  const std::string document = Document({Spec("a.onnx"), Spec("a.onnx")});
  MCEInMemModelsWrapper wrapper(document.data(), document.size(), models, nullptr, nullptr);
  EXPECT_EQ(wrapper.registrations(), 2u);
  EXPECT_EQ(Count(capture.Lines(), "OnnxRt ONNX in memory buffer"), 1);

  // Two requests for opencv_dnn: two attempts, each failing (the back-end is not built in).
  qovra_nn_model_source source{};
  qovra_configure_onnx_file_model_source("a.onnx", &source);
  EXPECT_EQ(MCEInMemModelsWrapper::GetModelFromMemory(&source, qovra_ml_engine_opencv_dnn, &wrapper), nullptr);
  EXPECT_EQ(MCEInMemModelsWrapper::GetModelFromMemory(&source, qovra_ml_engine_opencv_dnn, &wrapper), nullptr);
  EXPECT_EQ(Count(capture.Lines(), "DNN ONNX in memory buffer"), 2);
  // A source that holds no path makes nothing and reads nothing.
  const unsigned char bytes[] = {1, 2, 3};
  qovra_configure_onnx_in_memory_model_source(bytes, sizeof(bytes), &source);
  EXPECT_EQ(MCEInMemModelsWrapper::GetModelFromMemory(&source, qovra_ml_engine_opencv_dnn, &wrapper), nullptr);
  EXPECT_EQ(Count(capture.Lines(), "DNN ONNX in memory buffer"), 2);

  // Through a document the first failure already ends creation.
  const std::string dnn = Document({Spec("a.onnx", "dnn"), Spec("a.onnx", "dnn")});
  EXPECT_THROW(MCEInMemModelsWrapper(dnn.data(), dnn.size(), models, nullptr, nullptr), std::runtime_error);
  EXPECT_EQ(Count(capture.Lines(), "DNN ONNX in memory buffer"), 3);
}

TEST_F(InMemModels, TensorFlowEntriesAreFoundByBothPathsAndANullConfigurationPathIsTheEmptyOne) {
  Models models;
  models.onnx_models["a.onnx"] = Plain();
  const uint8_t config[] = {7};
  models.tensorflow_models[{"t.pb", ""}] = {Plain(), Bytes{config, sizeof(config), false}};
  const std::string document = Document({Spec("a.onnx")});
  MCEInMemModelsWrapper wrapper(document.data(), document.size(), models, nullptr, nullptr);
  qovra_nn_model_source source{};
  qovra_configure_tensorflow_file_model_source("t.pb", nullptr, &source);
  // ONNX Runtime runs no TensorFlow model: a handle holding no model, yet a handle.
  EXPECT_NE(MCEInMemModelsWrapper::GetModelFromMemory(&source, qovra_ml_engine_onnxrt, &wrapper), nullptr);
  qovra_configure_tensorflow_file_model_source("t.pb", "other.pbtxt", &source);
  EXPECT_EQ(MCEInMemModelsWrapper::GetModelFromMemory(&source, qovra_ml_engine_onnxrt, &wrapper), nullptr);
  EXPECT_EQ(MCEInMemModelsWrapper::GetModelFromMemory(nullptr, qovra_ml_engine_onnxrt, &wrapper), nullptr);
}

class EncryptedInMemModels : public InMemModels {
 protected:
  void SetUp() override {
    InMemModels::SetUp();
    if (IsSkipped()) return;
    setenv(kModelAESKeySetting, kKey, 1);
    setenv(kModelAESIVSetting, kIV, 1);
    const auto plain = velto::testing::homeDir() / "person.onnx";
    const auto encrypted = velto::testing::homeDir() / "person.onnx.aes";
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(model_.data()), model_.size());
    AESCrypt(kKey, kIV).EncryptFile(plain.string(), encrypted.string());
    ciphertext_ = ReadBytes(encrypted.string());
  }
  void TearDown() override {
    unsetenv(kModelAESKeySetting);
    unsetenv(kModelAESIVSetting);
  }

  std::vector<uint8_t> ciphertext_;
};

TEST_F(EncryptedInMemModels, AnEncryptedEntryIsDecryptedForEachInstanceAndScoresAsThePlainModel) {
  const std::vector<uint8_t> host_copy = ciphertext_;
  Models encrypted;
  encrypted.onnx_models[""] = Bytes{ciphertext_.data(), ciphertext_.size(), true};
  encrypted.use_default_model = true;
  // Two paths, two instances, each made from its own decryption.
  LogCapture capture(GetSeglibLogger());
  const std::string document = Document({Spec("first.onnx"), Spec("second.onnx")});
  MCEInMemModelsWrapper wrapper(document.data(), document.size(), encrypted, nullptr, nullptr);
  EXPECT_EQ(Count(capture.Lines(), "OnnxRt ONNX in memory buffer"), 2);
  EXPECT_EQ(ciphertext_, host_copy);

  Models plain;
  plain.onnx_models[""] = Plain();
  plain.use_default_model = true;
  MCEInMemModelsWrapper reference(document.data(), document.size(), plain, nullptr, nullptr);
  const cv::Mat mask = Segment(wrapper);
  ASSERT_FALSE(mask.empty());
  EXPECT_EQ(cv::norm(mask, Segment(reference), cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(mask), 512 * 512 / 10);

  // Bytes marked encrypted that are not a ciphertext fail the creation.
  Models wrong;
  wrong.onnx_models[""] = Bytes{model_.data(), model_.size() - model_.size() % 16 + 1, true};
  wrong.use_default_model = true;
  EXPECT_THROW(MCEInMemModelsWrapper(document.data(), document.size(), wrong, nullptr, nullptr), std::runtime_error);
}

TEST_F(InMemModels, ARestartReusesTheInstancesWithoutAskingAgain) {
  Models models;
  models.onnx_models["a.onnx"] = Plain();
  const std::string document = Document({Spec("a.onnx")});
  MCEInMemModelsWrapper wrapper(document.data(), document.size(), models, nullptr, nullptr);
  ASSERT_FALSE(Segment(wrapper).empty());
  EXPECT_EQ(wrapper.registrations(), 1u);
  EXPECT_TRUE(wrapper.Restart(0));
  EXPECT_EQ(wrapper.registrations(), 1u);
  EXPECT_FALSE(Segment(wrapper).empty());
  EXPECT_FALSE(wrapper.Restart(3));
  qovra_nn_model_traits traits{};
  EXPECT_TRUE(wrapper.CurrentModelTraits(traits));
  EXPECT_EQ(traits.width, 256);
  EXPECT_NE(wrapper.GetEngine(), nullptr);
}

TEST(ModeTextForms, ModesReadAndWriteTheirExactTexts) {
  struct ReadCase {
    std::string text;
    bool ok;
    qovra_mce_engine_mode expected;
  };
  const ReadCase reads[] = {
      {"nn_only", true, qovra_mce_engine_mode_nn_only},  {"  fake  ", true, qovra_mce_engine_mode_fake},
      {"Combined", false, qovra_mce_engine_mode_deduce}, {"nn-only", false, qovra_mce_engine_mode_deduce},
      {"", false, qovra_mce_engine_mode_deduce},
  };
  for (const ReadCase& c : reads) {
    std::istringstream in(c.text);
    qovra_mce_engine_mode mode = qovra_mce_engine_mode_deduce;
    in >> mode;
    EXPECT_EQ(!in.fail(), c.ok) << c.text;
    EXPECT_EQ(mode, c.expected) << c.text;
  }
  std::istringstream input_in("full_frame_padded");
  qovra_mce_nn_input_mode input = qovra_mce_nn_input_mode_full_frame;
  input_in >> input;
  EXPECT_EQ(input, qovra_mce_nn_input_mode_full_frame_padded);
  std::istringstream bad_input("padded");
  bad_input >> input;
  EXPECT_TRUE(bad_input.fail());
  EXPECT_EQ(input, qovra_mce_nn_input_mode_full_frame_padded);

  std::ostringstream out;
  out << qovra_mce_engine_mode_decide_at_runtime << "|" << static_cast<qovra_mce_engine_mode>(7) << "|"
      << qovra_mce_nn_input_mode_full_frame << "|" << static_cast<qovra_mce_nn_input_mode>(2);
  EXPECT_EQ(out.str(), "decide_at_runtime||full_frame|");
  EXPECT_STREQ(NNInputModeToString(qovra_mce_nn_input_mode_full_frame_padded), "full_frame_padded");
  EXPECT_EQ(NNInputModeToString(static_cast<qovra_mce_nn_input_mode>(2)), nullptr);
}

}  // namespace
}  // namespace qovra
