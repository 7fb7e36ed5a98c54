// Token counting and description truncation from Python. The counting
// functions release the interpreter lock while the tokenizer works on the
// already-converted texts.

#include "core/tokenizer/tokenizer.hpp"
#include "core/tokenizer/truncate.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

const Family kTokens({
    bind<&tokens::count_tokens, Lock::Released>("count_tokens", {{"text"}}),
    bind<&tokens::count_tokens_batch, Lock::Released>("count_tokens_batch", {{"texts"}}),
    bind<&tokens::count_json_tokens>("count_json_tokens", {{"obj"}}),
    bind<&tokens::configure_tokenizer>("configure_tokenizer_defaults",
                                       {{"encoding", "None"}, {"allowed_special", "None"}}),
    bind<&tokens::truncate_description>("truncate_description", {{"description"}, {"max_tokens", "60"}}),
});

}  // namespace

}  // namespace velthorn::py
