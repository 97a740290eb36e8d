// Reed-Solomon erasure coding over GF(2^8) with ISA-L. Decoding solves only the e x e system of the
// lost data positions against e surviving parity rows; lost parity is encoded again.
#include <isa-l/erasure_code.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "streamrecv_pf/error_text.h"
#include "streamrecv_pf/streamrecv_pf.h"

using tamor::pf::fail;

namespace {

constexpr int32_t kMaxShards = 255;

// Scratch space of one coding step, kept by the context so that decoding does not allocate.
struct CodingScratch {
    std::vector<uint8_t> coefficients;
    std::vector<uint8_t> tables;
    std::vector<uint8_t*> sources;
    std::vector<uint8_t*> outputs;
};

}  // namespace

struct pf_rs_context {
    tamor::pf::ErrorText error;
    int32_t k = 0;
    int32_t m = 0;
    std::vector<uint8_t> matrix;  // (k+m) x k encoding matrix of (k, m)
    std::vector<int32_t> lostData;
    std::vector<int32_t> lostParity;
    std::vector<int32_t> survivingData;
    std::vector<int32_t> survivingParity;
    std::vector<uint8_t> system;  // e x e rows of the lost data positions
    std::vector<uint8_t> inverse;
    CodingScratch scratch;
};

namespace {

template <typename Handle>
int32_t checkWindow(Handle* handle, int32_t k, int32_t m, const uint8_t* data, int32_t size) {
    if (data == nullptr) {
        return fail(handle, PF_RS_INVALID_ARGUMENT, "pf_rs: data is null");
    }
    if (k < 1 || m < 0 || k + m > kMaxShards) {
        return fail(handle, PF_RS_INVALID_ARGUMENT,
                    "pf_rs: k=" + std::to_string(k) + " m=" + std::to_string(m) +
                        " outside 1 <= k, 0 <= m, k + m <= 255");
    }
    if (size <= 0 || size % (k + m) != 0) {
        return fail(handle, PF_RS_INVALID_ARGUMENT,
                    "pf_rs: size " + std::to_string(size) + " is not " + std::to_string(k + m) +
                        " equal shards");
    }
    return 0;
}

// Fills `matrix` with the encoding matrix of (k, m), reusing its storage: a stream alternates
// between block shapes (a frame's last block is shorter), and decoding must not allocate.
void encodingMatrix(int32_t k, int32_t m, std::vector<uint8_t>& matrix) {
    matrix.resize(static_cast<size_t>((k + m) * k));
    gf_gen_cauchy1_matrix(matrix.data(), k + m, k);
}

// outputs[i] = coefficients row i applied to sources; rows x sourceCount coefficients.
void applyRows(CodingScratch& s, int32_t sourceCount, int32_t rows, int32_t shardLength) {
    s.tables.resize(static_cast<size_t>(32 * sourceCount * rows));
    ec_init_tables(sourceCount, rows, s.coefficients.data(), s.tables.data());
    ec_encode_data(shardLength, sourceCount, rows, s.tables.data(), s.sources.data(),
                   s.outputs.data());
}

uint8_t* shard(uint8_t* data, int32_t index, int32_t shardLength) {
    return data + static_cast<size_t>(index) * static_cast<size_t>(shardLength);
}

// Encodes parity rows `parity` (indices 0..m-1) from the k data shards.
void encodeParity(CodingScratch& s, const std::vector<uint8_t>& matrix, int32_t k,
                  const std::vector<int32_t>& parity, uint8_t* data, int32_t shardLength) {
    auto rows = static_cast<int32_t>(parity.size());
    s.coefficients.resize(static_cast<size_t>(rows * k));
    s.sources.resize(static_cast<size_t>(k));
    s.outputs.resize(parity.size());
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = &matrix[static_cast<size_t>((k + parity[r]) * k)];
        std::copy(row, row + k, &s.coefficients[static_cast<size_t>(r * k)]);
        s.outputs[r] = shard(data, k + parity[r], shardLength);
    }
    for (int32_t j = 0; j < k; ++j) {
        s.sources[j] = shard(data, j, shardLength);
    }
    applyRows(s, k, rows, shardLength);
}

// Solves the lost data shards: with B the e x e block of the chosen parity rows at the lost
// columns and C the block at the surviving columns, d_lost = B^-1 * (parity + C * d_surviving).
int32_t solveLostData(pf_rs_context* ctx, uint8_t* data, int32_t shardLength) {
    const int32_t k = ctx->k;
    const auto e = static_cast<int32_t>(ctx->lostData.size());
    const auto surviving = static_cast<int32_t>(ctx->survivingData.size());
    auto a = [&](int32_t parity, int32_t column) {
        return ctx->matrix[static_cast<size_t>((k + parity) * k + column)];
    };
    ctx->system.resize(static_cast<size_t>(e * e));
    ctx->inverse.resize(static_cast<size_t>(e * e));
    for (int32_t t = 0; t < e; ++t) {
        for (int32_t i = 0; i < e; ++i) {
            ctx->system[t * e + i] = a(ctx->survivingParity[t], ctx->lostData[i]);
        }
    }
    if (gf_invert_matrix(ctx->system.data(), ctx->inverse.data(), e) != 0) {
        return fail(ctx, PF_RS_INVALID_ARGUMENT, "pf_rs_decode: parity rows are singular");
    }
    CodingScratch& s = ctx->scratch;
    s.coefficients.assign(static_cast<size_t>(e * k), 0);
    s.sources.resize(static_cast<size_t>(k));
    s.outputs.resize(static_cast<size_t>(e));
    for (int32_t i = 0; i < e; ++i) {
        uint8_t* row = &s.coefficients[static_cast<size_t>(i * k)];
        for (int32_t t = 0; t < e; ++t) {
            uint8_t inv = ctx->inverse[i * e + t];
            for (int32_t c = 0; c < surviving; ++c) {
                row[c] ^= gf_mul(inv, a(ctx->survivingParity[t], ctx->survivingData[c]));
            }
            row[surviving + t] = inv;
        }
        s.outputs[i] = shard(data, ctx->lostData[i], shardLength);
    }
    for (int32_t c = 0; c < surviving; ++c) {
        s.sources[c] = shard(data, ctx->survivingData[c], shardLength);
    }
    for (int32_t t = 0; t < e; ++t) {
        s.sources[surviving + t] = shard(data, k + ctx->survivingParity[t], shardLength);
    }
    applyRows(s, k, e, shardLength);
    return 0;
}

int32_t decode(pf_rs_context* ctx, int32_t k, int32_t m, uint8_t* data, int32_t size,
               const int32_t* slotMap) {
    if (int32_t r = checkWindow(ctx, k, m, data, size); r != 0) {
        return r;
    }
    if (slotMap == nullptr) {
        return fail(ctx, PF_RS_INVALID_ARGUMENT, "pf_rs_decode: slot map is null");
    }
    ctx->lostData.clear();
    ctx->lostParity.clear();
    ctx->survivingData.clear();
    ctx->survivingParity.clear();
    for (int32_t i = 0; i < k + m; ++i) {
        if (slotMap[i] != 1 && slotMap[i] != -1) {
            return fail(ctx, PF_RS_INVALID_ARGUMENT,
                        "pf_rs_decode: slot map entry " + std::to_string(i) + " is " +
                            std::to_string(slotMap[i]) + ", not 1 or -1");
        }
        bool present = slotMap[i] == 1;
        if (i < k) {
            (present ? ctx->survivingData : ctx->lostData).push_back(i);
        } else {
            (present ? ctx->survivingParity : ctx->lostParity).push_back(i - k);
        }
    }
    const auto lost = static_cast<int32_t>(ctx->lostData.size() + ctx->lostParity.size());
    if (lost > m) {
        // Formatted in place: a block beyond repair is a normal event on a lossy link and costs
        // no allocation once the text has room.
        char text[96];
        std::snprintf(text, sizeof text, "pf_rs_decode: %d positions lost, only %d parity", lost,
                      m);
        ctx->error.assign(text);
        return PF_RS_TOO_MANY_LOSSES;
    }
    if (lost == 0) {
        return 0;
    }
    if (ctx->k != k || ctx->m != m) {
        encodingMatrix(k, m, ctx->matrix);
        ctx->k = k;
        ctx->m = m;
    }
    const int32_t shardLength = size / (k + m);
    if (!ctx->lostData.empty()) {
        ctx->survivingParity.resize(ctx->lostData.size());
        if (int32_t r = solveLostData(ctx, data, shardLength); r != 0) {
            return r;
        }
    }
    if (!ctx->lostParity.empty()) {
        encodeParity(ctx->scratch, ctx->matrix, k, ctx->lostParity, data, shardLength);
    }
    return 0;
}

}  // namespace

extern "C" {

PF_API int32_t pf_rs_setup(void) {
    return 0;
}

PF_API int32_t pf_rs_prepare(pf_rs_context** out) {
    if (out == nullptr) {
        return fail<pf_rs_context>(nullptr, PF_RS_INVALID_ARGUMENT, "pf_rs_prepare: out is null");
    }
    *out = new (std::nothrow) pf_rs_context;
    if (*out == nullptr) {
        return fail<pf_rs_context>(nullptr, PF_RS_OUT_OF_MEMORY, "pf_rs_prepare: out of memory");
    }
    return 0;
}

PF_API int32_t pf_rs_encode(int32_t k, int32_t m, uint8_t* data, int32_t size) {
    if (int32_t r = checkWindow<pf_rs_context>(nullptr, k, m, data, size); r != 0) {
        return r;
    }
    if (m == 0) {
        return 0;
    }
    try {
        std::vector<int32_t> parity(static_cast<size_t>(m));
        for (int32_t i = 0; i < m; ++i) {
            parity[i] = i;
        }
        std::vector<uint8_t> matrix;
        encodingMatrix(k, m, matrix);
        CodingScratch scratch;
        encodeParity(scratch, matrix, k, parity, data, size / (k + m));
    } catch (const std::bad_alloc&) {
        return fail<pf_rs_context>(nullptr, PF_RS_OUT_OF_MEMORY, "pf_rs_encode: out of memory");
    }
    return 0;
}

PF_API int32_t pf_rs_decode(pf_rs_context* ctx, int32_t k, int32_t m, uint8_t* data, int32_t size,
                            const int32_t* slotMap) {
    if (ctx == nullptr) {
        return fail<pf_rs_context>(nullptr, PF_RS_INVALID_ARGUMENT,
                                   "pf_rs_decode: context is null");
    }
    try {
        return decode(ctx, k, m, data, size, slotMap);
    } catch (const std::bad_alloc&) {
        return fail(ctx, PF_RS_OUT_OF_MEMORY, "pf_rs_decode: out of memory");
    }
}

PF_API int32_t pf_rs_destroy(pf_rs_context* ctx) {
    delete ctx;
    return 0;
}

PF_API const char* pf_rs_get_last_error_msg(pf_rs_context* ctx_or_null) {
    return ctx_or_null != nullptr ? ctx_or_null->error.get() : tamor::pf::threadError();
}

}  // extern "C"
