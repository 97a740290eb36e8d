// Cost of the platform layer's per-packet work on 1408-byte packets: Reed-Solomon decoding of one
// FEC block (against a decoder that inverts the full k x k matrix, timed in the same loop),
// decryption with and without authentication, and the HMAC tag alone against OpenSSL's HMAC and
// against the bare SHA-256 of the same bytes.
#include <isa-l/erasure_code.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "streamrecv_pf/hmac_sha256.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace {

constexpr int32_t kPacket = 1408;

// The textbook decoder: take the first k surviving rows of the encoding matrix, invert that k x k
// matrix and apply the rows of the lost data positions to the survivors (lost data only).
class FullInversionDecoder {
  public:
    FullInversionDecoder(int32_t k, int32_t m) : k_(k), m_(m), matrix_((k + m) * k) {
        gf_gen_cauchy1_matrix(matrix_.data(), k + m, k);
    }

    bool decode(uint8_t* data, int32_t len, const std::vector<int32_t>& slotMap) {
        square_.resize(k_ * k_);
        inverse_.resize(k_ * k_);
        survivors_.clear();
        lost_.clear();
        for (int32_t i = 0; i < k_ + m_ && static_cast<int32_t>(survivors_.size()) < k_; ++i) {
            if (slotMap[i] == 1) {
                std::memcpy(&square_[survivors_.size() * k_], &matrix_[i * k_], k_);
                survivors_.push_back(data + i * len);
            }
        }
        if (static_cast<int32_t>(survivors_.size()) < k_ ||
            gf_invert_matrix(square_.data(), inverse_.data(), k_) != 0) {
            return false;
        }
        rows_.clear();
        for (int32_t j = 0; j < k_; ++j) {
            if (slotMap[j] == -1) {
                rows_.insert(rows_.end(), &inverse_[j * k_], &inverse_[j * k_] + k_);
                lost_.push_back(data + j * len);
            }
        }
        auto lost = static_cast<int32_t>(lost_.size());
        if (lost == 0) {
            return true;
        }
        tables_.resize(32 * k_ * lost);
        ec_init_tables(k_, lost, rows_.data(), tables_.data());
        ec_encode_data(len, k_, lost, tables_.data(), survivors_.data(), lost_.data());
        return true;
    }

  private:
    int32_t k_, m_;
    std::vector<uint8_t> matrix_, square_, inverse_, rows_, tables_;
    std::vector<uint8_t*> survivors_, lost_;
};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// Args: k, m, lost data positions (spread over the data shards).
void BM_RsDecode(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    const auto m = static_cast<int32_t>(state.range(1));
    const auto losses = static_cast<int32_t>(state.range(2));
    const int32_t size = (k + m) * kPacket;
    std::vector<uint8_t> original = randomBytes(static_cast<size_t>(size), 7);
    pf_rs_encode(k, m, original.data(), size);
    std::vector<int32_t> slotMap(k + m, 1);
    for (int32_t i = 0; i < losses; ++i) {
        slotMap[i * k / losses] = -1;
    }
    pf_rs_context* ctx = nullptr;
    pf_rs_prepare(&ctx);
    FullInversionDecoder baseline(k, m);
    std::vector<uint8_t> window = original;
    if (pf_rs_decode(ctx, k, m, window.data(), size, slotMap.data()) != 0 || window != original ||
        !baseline.decode(window.data(), kPacket, slotMap) || window != original) {
        state.SkipWithError("decoders disagree");
        pf_rs_destroy(ctx);
        return;
    }
    using Clock = std::chrono::steady_clock;
    double pfSeconds = 0, baselineSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pf_rs_decode(ctx, k, m, window.data(), size, slotMap.data());
        auto t1 = Clock::now();
        baseline.decode(window.data(), kPacket, slotMap);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(window.data());
        double pf = std::chrono::duration<double>(t1 - t0).count();
        pfSeconds += pf;
        baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(pf);
    }
    pf_rs_destroy(ctx);
    const double packets = static_cast<double>(state.iterations()) * (k + m);
    state.counters["pf_ns_per_packet"] = pfSeconds * 1e9 / packets;
    state.counters["full_inv_ns_per_packet"] = baselineSeconds * 1e9 / packets;
    state.counters["full_inv_over_pf"] = baselineSeconds / pfSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_RsDecode)
    ->ArgNames({"k", "m", "lost"})
    ->Args({5, 2, 1})
    ->Args({10, 4, 1})
    ->Args({10, 4, 4})
    ->Args({20, 5, 2})
    ->Args({40, 10, 3})
    ->Args({40, 10, 10})
    ->Args({100, 20, 5})
    ->UseManualTime();

// Args: key code (1 AES-128, 2 AES-256), auth (0 or 1). Each iteration restores the sealed packet
// (one 1440-byte copy) and decrypts it.
void BM_CryptoDecrypt(benchmark::State& state) {
    const auto keyCode = static_cast<int32_t>(state.range(0));
    const auto auth = static_cast<int32_t>(state.range(1));
    const int32_t tagLength = auth != 0 ? 32 : 0;
    std::vector<uint8_t> key = randomBytes(32, 1), authKey = randomBytes(32, 2),
                         iv = randomBytes(16, 3);
    pf_crypto_context* ctx = nullptr;
    pf_crypto_prepare(key.data(), keyCode, authKey.data(), 1, &ctx);
    std::vector<uint8_t> sealed = randomBytes(kPacket + 32, 4);
    pf_crypto_encrypt(ctx, 1, iv.data(), auth, sealed.data(), kPacket, tagLength);
    std::vector<uint8_t> packet(sealed.size());
    const int32_t length = kPacket + tagLength;
    for (auto _ : state) {
        std::memcpy(packet.data(), sealed.data(), static_cast<size_t>(length));
        if (pf_crypto_decrypt(ctx, 1, iv.data(), auth, packet.data(), length, tagLength) != 0) {
            state.SkipWithError("decrypt failed");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    pf_crypto_destroy(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CryptoDecrypt)
    ->ArgNames({"key", "auth"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1});

enum class TagWay { KeyedStates = 0, EvpMac = 1, Sha256Only = 2 };

// Arg: 0 the platform layer's HMAC (keyed SHA-256 states copied per packet), 1 OpenSSL's EVP_MAC
// HMAC with one keyed context re-initialised per packet, 2 SHA-256 alone over the same bytes (the
// floor: what any HMAC costs at least). One 1408-byte packet per iteration.
void BM_Tag(benchmark::State& state) {
    const auto way = static_cast<TagWay>(state.range(0));
    const std::vector<uint8_t> key = randomBytes(32, 5);
    const std::vector<uint8_t> packet = randomBytes(kPacket, 6);
    uint8_t tag[tamor::pf::HmacSha256::TAG_LENGTH];
    tamor::pf::HmacSha256 keyed;
    keyed.setKey(key.data(), key.size());
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    EVP_MAC_init(mac, key.data(), key.size(), params);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    bool ok = true;
    for (auto _ : state) {
        size_t length = 0;
        unsigned int digestLength = 0;
        switch (way) {
            case TagWay::KeyedStates:
                ok = keyed.compute(packet.data(), packet.size(), tag);
                break;
            case TagWay::EvpMac:
                ok = EVP_MAC_init(mac, nullptr, 0, nullptr) == 1 &&
                     EVP_MAC_update(mac, packet.data(), packet.size()) == 1 &&
                     EVP_MAC_final(mac, tag, &length, sizeof tag) == 1;
                break;
            case TagWay::Sha256Only:
                ok = EVP_DigestInit_ex2(digest, sha256, nullptr) == 1 &&
                     EVP_DigestUpdate(digest, packet.data(), packet.size()) == 1 &&
                     EVP_DigestFinal_ex(digest, tag, &digestLength) == 1;
                break;
        }
        if (!ok) {
            state.SkipWithError("tag failed");
            break;
        }
        benchmark::DoNotOptimize(tag);
    }
    EVP_MD_CTX_free(digest);
    EVP_MD_free(sha256);
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_Tag)->ArgName("way")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
