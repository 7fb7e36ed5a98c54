"""Types and short descriptions of the native core ``velthorn._native``.

JSON-like arguments accept None, bool, int, float, str, lists, tuples,
dicts with str keys (and other sequences, mappings, sets and dataclasses);
results are new dicts whose keys come in ascending order. Argument errors
raise TypeError; "while processing '<param>'" is noted on conversion errors.
"""

from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Final, Literal, final

Json = Any
"""Any JSON-like value."""
Entry = dict[str, Any]
"""A catalog file entry: content, file_path, id, language, score, ..."""
Ctx = PolicyContext | Mapping[str, Any]
"""A policy context, or a dict with system_policy, mcp_policy, per_tool, tool_kind."""
IndexLike = Any
"""A NativeCatalogIndex, an object with native_handle() or tools/files, or a dict {"tools", "files"}."""
Policy = Literal["always_include", "prune_optional", "prune_all", "prune_optional_descriptions",
                 "prune_all_descriptions"]
"""A policy's name."""
EncodingName = Literal["cl100k_base", "o200k_base", "p50k_base", "r50k_base", "gpt2"]
"""An encoding the tokenizer builds."""

__all__: list[str]

DECOMPOSED_SCORE: float
"""Mirror of the runtime decomposed-score threshold (0.5 by default)."""
ENUM_SCORE: float
"""Mirror of the runtime enum-score threshold (0.2 by default)."""
RERANK_SCORE: float
"""Mirror of the runtime rerank-score threshold (0.003 by default)."""
EMPTY_OPTIONAL_FALLBACK_K: int
"""Mirror of the runtime count of fallback chunks (3 by default)."""

def get_version() -> str:
    """The package version this module belongs to, e.g. "1.0.3"."""

# -- runtime and path settings ------------------------------------------------

def configure_runtime_defaults(decomposed_score: float, enum_score: float, rerank_score: float,
                               empty_optional_fallback_k: int, default_system_policy: str,
                               default_mcp_policy: str) -> None:
    """Replaces the process-wide runtime settings (thresholds, fallback
    count, default policies) and refreshes the module attributes. Raises
    OverflowError for a negative count, TypeError for non-numbers."""
def runtime_decomposed_score() -> float:
    """The threshold a chunk's score must exceed under the decomposed-score filter."""
def runtime_enum_score() -> float:
    """The score an enum value needs to be kept beyond the best three."""
def runtime_rerank_score() -> float:
    """The score an optional property needs to survive under prune_optional."""
def runtime_empty_optional_fallback_k() -> int:
    """How many optional chunks a tool left without properties gets back."""
def runtime_default_system_policy() -> str:
    """The policy of system tools when a context sets none."""
def runtime_default_mcp_policy() -> str:
    """The policy of MCP tools when a context sets none."""
def configure_path_constants(md_ext: str, json_ext: str, decomposed_prefix: str, decomposed_root: str,
                             catalog_prefix: str, default_catalog_dir: str, builder_flags: tuple[bool, bool]) -> None:
    """Replaces the process-wide path settings; `builder_flags` is
    (builder_memory_only, write_catalog_prune). Raises TypeError for wrong
    types, ValueError for a tuple of another length."""
def path_md_ext() -> str:
    """Extension of Markdown (enum value) files, ".md" by default."""
def path_json_ext() -> str:
    """Extension of JSON chunk and schema files, ".json" by default."""
def path_decomposed_prefix() -> str:
    """Prefix of decomposed chunk keys, "schemas/decomposed/" by default."""
def path_decomposed_root() -> str:
    """The decomposed directory without trailing slash."""
def path_catalog_prefix() -> str:
    """Prefix of file paths in exported catalog dictionaries, "catalog" by default."""
def path_builder_memory_only() -> bool:
    """Default of CatalogBuilder(memory_only=...)."""
def path_default_catalog_dir() -> str:
    """Directory written when no output directory is given."""
def path_write_catalog_prune() -> bool:
    """Default of write_catalog_index(prune=...)."""

# -- keys -------------------------------------------------------------------

def to_decomposed_key(file_path: str) -> str | None:
    """The key from "schemas/decomposed" on of a path in any spelling, or None."""
def tool_id_from_decomposed_rel(rel_path: str) -> str:
    """The tool id a catalog-relative path belongs to ("" when none)."""
def get_root_tool_key(file_path: str) -> str | None:
    """The key of the root chunk of the tool a decomposed path belongs to, or None."""
def collect_enums(schema: Json) -> list[Any]:
    """Every value of every "enum" array in a schema, members in key order, duplicates kept."""

# -- tokens -----------------------------------------------------------------

def count_tokens(text: str) -> int:
    """Tokens of a text with the configured encoding (releases the GIL)."""
def count_tokens_batch(texts: Sequence[str]) -> list[int]:
    """Tokens of each text, in order (a str itself is refused with TypeError)."""
def count_json_tokens(obj: Json) -> int:
    """Tokens of the compact JSON text (keys sorted) of a value."""
def configure_tokenizer_defaults(encoding: EncodingName | None = None, allowed_special: str | None = None) -> None:
    """Sets the process-wide encoding ("cl100k_base", "o200k_base",
    "p50k_base", "r50k_base", "gpt2") and whether special-token texts count
    as one token ("none": as ordinary text); rebuilds the encoder. Raises
    ValueError "unsupported tiktoken encoding: ..." for another name, and
    then changes nothing: the earlier setting and encoder stay."""
def truncate_description(description: str, max_tokens: int = 60) -> str:
    """The description cut at a word boundary to fit `max_tokens` with a
    trailing "...", or unchanged when it fits. Raises OverflowError for a
    negative `max_tokens`, TypeError for None."""

# -- catalog entries and building --------------------------------------------

def prepare_tool_entry(server_name: str, name: str, description: str, input_schema: Json) -> dict[str, Any]:
    """A catalog entry {full_schema, id, server, summary, tool} for one tool."""
def anthropic_tool_to_catalog_entry(tool: Json) -> dict[str, Any] | None:
    """The catalog entry of a tool definition, or None without a usable name."""
def anthropic_tools_to_catalog_entries(tools: Json) -> dict[str, list[Any]]:
    """{"entries": entries of the usable tools, "enums": their enum values}."""
def build_catalog_index(tools: Json, all_enums: Json) -> dict[str, Any]:
    """The catalog {"tools": entries, "files": {key: text}} of entries and
    enum values: full, root, chunk, enum, tool-list and metadata files with
    token counts (releases the GIL)."""
def build_catalog_from_tools(tools: Json) -> dict[str, Any]:
    """The catalog of a list of tool definitions or catalog entries."""
def catalog_tool_count(data: Json) -> int:
    """How many tools a catalog (index or dictionary) holds."""
def catalog_index_to_catalog_dict(index: IndexLike, catalog_prefix: str | None = None) -> dict[str, Any]:
    """The catalog dictionary {"json", "md", "tools"} of an index: parsed
    decomposed files as entries with paths and token counts."""
def catalog_index_tool_schema_metadata(index: IndexLike) -> dict[str, Any]:
    """{"decomposed": ..., "full": ...}: the parsed metadata files (None when missing)."""
def write_catalog_index(index: IndexLike, output_dir: str | None = None, prune: bool | None = None) -> None:
    """Writes the index's files into `output_dir` (unchanged files are left
    untouched); with `prune`, deletes other non-hidden files and empty
    directories there. Raises ValueError before writing anything for an
    empty `output_dir`, or when pruning a directory that holds other
    entries but no catalog; OSError on file-system failures."""

@final
class NativeCatalogIndex:
    """A built catalog kept inside the module (made by from_parts); immutable."""
    @classmethod
    def from_parts(cls, tools: Json, files: Json) -> NativeCatalogIndex:
        """An index of these entries and {key: text} files (non-str texts dropped)."""
    @property
    def tools(self) -> list[Any]:
        """The tool entries (a new list each time)."""
    @property
    def files(self) -> dict[str, str]:
        """The files by key (a new dict each time)."""
    def tool_schema_metadata(self) -> dict[str, Any]:
        """{"decomposed": ..., "full": ...}: the parsed metadata files."""

@final
class CatalogBuilder:
    """Assembles a catalog one tool entry at a time."""
    def __init__(self, memory_only: bool | None = None, output_dir: str | None = None) -> None: ...
    def add_tool(self, entry: Json) -> None:
        """Adds a catalog entry (and its enum values); clears the built index."""
    def get_tool_info(self, server_name: str, tool_name: str) -> dict[str, Any] | None:
        """The latest entry added for (server, tool), or None."""
    def build_index(self) -> dict[str, Any]:
        """The index {"files", "tools"} of the entries added (built once per change)."""
    def write_catalog(self) -> dict[str, Any]:
        """Writes the index (unless memory-only) and returns it; raises OSError."""
    def to_catalog_dict(self, catalog_prefix: str | None = None) -> dict[str, Any]:
        """The catalog dictionary of the index."""

# -- loading, recomposition, survivors --------------------------------------

def load_catalog(dir_path: str) -> dict[str, list[Entry]]:
    """{"json", "md"} entries of the chunk files below a catalog directory.
    Raises OSError for a missing directory or an unreadable JSON chunk."""

@final
class DecomposedCatalog:
    """An in-memory map from chunk key to chunk JSON."""
    @classmethod
    def from_catalog_dict(cls, data: Json) -> DecomposedCatalog:
        """The chunks of a catalog dictionary's "json" entries, by decomposed key."""
    @classmethod
    def from_catalog_index(cls, index: IndexLike) -> DecomposedCatalog:
        """The decomposed JSON files of an index."""
    def has_json(self, key: str) -> bool:
        """Whether exactly this key is held."""
    def get_json(self, key: str) -> dict[str, Any] | None:
        """The chunk under exactly this key, or None."""

def retrieve_core(data: Json, store_json_files: Json, survivor_json_files: Json,
                  apply_decomposed_score_filter: bool = False,
                  policy_options: Mapping[str, Any] | None = None) -> list[dict[str, Any]]:
    """Recomposes tools from selected entries by deep-merging chunks onto
    root chunks and filtering enum lists by score."""
def retrieve_tools(data: Json, catalog: IndexLike, apply_decomposed_score_filter: bool = False,
                   preserve_values: Sequence[str] | None = None, ctx: Ctx | None = None) -> list[dict[str, Any]]:
    """Recomposes the pruned tools of scored entries from a catalog under a
    policy context (releases the GIL)."""
def resolve_build_catalog(catalog: IndexLike, survivor_data: Json) -> dict[str, Any]:
    """The catalog dictionary that recomposition works from."""
def retrieve_catalog_tool_count(data: Json) -> int:
    """How many tools a catalog holds, as catalog_tool_count counts them."""
def chunk_survivor_key(item: Json, section: str) -> str | None:
    """The key by which an entry is matched between catalog and survivors."""
def removed_chunks(full_catalog: Json, surviving: Json, apply_decomposed_score_filter: bool = False) -> dict[str, list[Any]]:
    """{"json", "md"}: the catalog entries that did not survive."""
def resolve_survivors_from_names(index: IndexLike, survivors: Json) -> dict[str, list[Any]]:
    """The catalog entries a named answer {"tools", "properties", "enums"}
    designates. Raises ValueError without a "tools" array."""
def recompose_tools_from_names(tools: Json, survivors: Json, ctx: Ctx | None = None) -> list[dict[str, Any]]:
    """The pruned tools a named answer designates. Raises ValueError
    without a "tools" array."""

# -- policies ----------------------------------------------------------------

@final
class PolicyContext:
    """A request's policies: one per tool family, per-tool overrides and an optional forced kind."""
    def __init__(self, system_policy: Policy | None = None, mcp_policy: Policy | None = None) -> None: ...
    @property
    def system_policy(self) -> str:
        """Policy of system tools (an unknown name is ignored when set)."""
    @system_policy.setter
    def system_policy(self, value: str) -> None: ...
    @property
    def mcp_policy(self) -> str:
        """Policy of MCP tools (names beginning "mcp__")."""
    @mcp_policy.setter
    def mcp_policy(self, value: str) -> None: ...
    @property
    def tool_kind(self) -> str | None:
        """"system", "mcp" or None: the family every tool without override counts as."""
    @tool_kind.setter
    def tool_kind(self, value: str | None) -> None: ...
    @property
    def per_tool(self) -> dict[str, str]:
        """Overrides by tool id (setting a dict replaces them)."""
    @per_tool.setter
    def per_tool(self, value: Mapping[str, str]) -> None: ...

def tool_policies() -> list[str]:
    """The five policy names, from always_include to prune_all_descriptions."""
def policy_context_from_values(config: Json) -> PolicyContext:
    """A context from a document {"pruning": {"tools": {"policy": {...}}}}."""
def effective_policy(ctx: Ctx, tool_id: str) -> str:
    """The policy that applies to one tool."""
def scoring_policy(policy: str) -> str:
    """The policy a policy scores like; ValueError "invalid policy: ..." for an unknown name."""
def is_description_policy(policy: str) -> bool:
    """Whether a policy trades descriptions for properties."""
def tool_pass_through(ctx: Ctx, tool_id: str) -> bool:
    """Whether a tool's policy is always_include."""
def batch_tool_pass_through(ctx: Ctx, tool_ids: Json) -> list[bool]:
    """tool_pass_through of each str of `tool_ids`."""
def request_pass_through(ctx: Ctx, tools: Json) -> bool:
    """Whether every named tool of a request passes through."""
def full_pass_through(ctx: Ctx) -> bool:
    """Whether both family policies are always_include."""
def needs_pruned_recompose(ctx: Ctx) -> bool:
    """Whether a family policy is not always_include."""
def needs_partition(ctx: Ctx) -> bool:
    """Whether a family policy prunes optional properties only."""
def system_tools_pass_through(ctx: Ctx) -> bool:
    """Whether the system policy is always_include."""
def mcp_tools_pass_through(ctx: Ctx) -> bool:
    """Whether the MCP policy is always_include."""
def is_system_tool_id(tool_id: str) -> bool:
    """Whether an id does not begin with "mcp__"."""
def is_non_system_tool_id(tool_id: str) -> bool:
    """Whether an id begins with "mcp__"."""
def anthropic_tool_is_system(tool: Json) -> bool:
    """Whether a tool definition is a system tool."""
def anthropic_tool_is_mcp(tool: Json) -> bool:
    """Whether a tool definition is an MCP tool."""
def split_anthropic_tools(tools: Json) -> tuple[list[Any], list[Any]]:
    """(others, system tools), each in input order."""
def stash_system_tools(tools: Json) -> list[Any]:
    """The system tools, set aside unchanged."""
def stash_mcp_tools(tools: Json) -> list[Any]:
    """The MCP tools, set aside unchanged."""
def restore_system_tools(stash: Json) -> list[Any]:
    """The stashed tools, unchanged."""
def restore_mcp_tools(stash: Json) -> list[Any]:
    """The stashed tools, unchanged."""
def merge_tools_preserving_order(original: Json, pruned_by_name: Mapping[str, Any],
                                 stashed_by_name: Mapping[str, Any]) -> list[Any]:
    """For each named tool of `original`, its stashed, else its pruned value; others are dropped."""
def tools_for_catalog(ctx: Ctx, tools: Json) -> list[Any]:
    """The tools that do not pass through."""
def entries_for_policy(ctx: Ctx, all_entries: Json) -> list[Any]:
    """The catalog entries whose tools do not pass through."""
def system_required_enum_values(data: Json) -> list[str]:
    """The distinct texts of data["system_required_enum_values"]."""
def mcp_required_enum_values(data: Json) -> list[str]:
    """The distinct texts of data["mcp_required_enum_values"]."""
def required_enum_values_by_tool(data: Json) -> dict[str, list[str]]:
    """The distinct texts of data["required_enum_values_by_tool"], per tool."""
def chunk_tool_id(item: Json) -> str:
    """The text of an entry's id, else its name, else ""."""
def root_tool_id_from_chunk(item: Json) -> str:
    """The tool an entry belongs to, by its path when it has one."""
def is_system_chunk(item: Json) -> bool:
    """Whether an entry's tool id does not begin with "mcp__"."""
def is_non_system_chunk(item: Json) -> bool:
    """Whether an entry's tool id begins with "mcp__"."""
def is_decomposed_tool_root_chunk(item: Json) -> bool:
    """Whether an entry is a tool's root chunk."""
def is_decomposed_optional_property_chunk(item: Json) -> bool:
    """Whether an entry is an optional property chunk."""
def is_direct_root_optional_property_chunk(item: Json) -> bool:
    """Whether an entry is an optional property at the root of its tool."""
def is_system_root_chunk(item: Json) -> bool:
    """A root chunk of a system tool."""
def is_mcp_root_chunk(item: Json) -> bool:
    """A root chunk of an MCP tool."""
def is_system_optional_chunk(item: Json) -> bool:
    """An optional chunk of a system tool."""
def is_mcp_optional_chunk(item: Json) -> bool:
    """An optional chunk of an MCP tool."""
def classify_optional_chunks_batch(items: Json) -> dict[str, list[bool]]:
    """{"mcp": [...], "system": [...]}: the optional-chunk tests of each item."""
def root_chunk_properties_empty(item: Json) -> bool:
    """Whether a root chunk declares no properties."""
def catalog_needs_partition(data: Json, ctx: Ctx) -> bool:
    """Whether some tool of the catalog is under an optional-pruning policy."""
def catalog_needs_pruned_recompose(data: Json, ctx: Ctx) -> bool:
    """Whether some tool of the catalog is not always_include."""
def partition_catalog(data: Json, ctx: Ctx) -> tuple[dict[str, Any], dict[str, Any]]:
    """(processed, pinned): the part the selection step scores and the root
    chunks and enum values that bypass it (releases the GIL)."""
def merge_catalog(processed: Json, pinned: Json) -> Any:
    """The two parts joined again, with the required enum values."""
def optional_leaf_survived_rerank(item: Json, ctx: Ctx, rerank_score: float | None = None,
                                  llm_selected_paths: Iterable[str] | None = None) -> bool:
    """Whether an optional chunk survives the rerank threshold or was named by a model."""
def filter_recompose_json_entries(json_list: Json, ctx: Ctx, rerank_score: float | None = None,
                                  llm_selected_paths: Iterable[str] | None = None) -> list[Any]:
    """The root chunks and surviving optional chunks, in order."""
def needs_description_reinstate(ctx: Ctx) -> bool:
    """Whether any policy of the context is a description policy."""
def append_description_reinstate_entries(entries: Json, build_catalog: Json, catalog_index: IndexLike,
                                         ctx: Ctx) -> list[Any]:
    """The entries with description-free chunks reinstated for the description policies."""
def mitigate_empty_optional_properties(entries: Json, catalog_index: IndexLike, ctx: Ctx,
                                       post_rerank_scored: Json, pipeline: Sequence[str]) -> list[Any]:
    """The entries with fallback chunks for tools left without properties
    (after "rerank"/"bm25"), or without such tools (after "llm")."""
def drop_recomposed_tools_with_empty_properties(tools: Json, catalog_index: IndexLike, ctx: Ctx) -> list[Any]:
    """The recomposed tools without those that lost every property."""
def direct_root_optional_chunks_for_tool(items: Json, tool_id: str) -> list[Any]:
    """A tool's optional chunks at the root of its schema."""
def tool_id_has_empty_decomposed_root(catalog_index: IndexLike, tool_id: str) -> bool:
    """Whether the tool's root file declares no properties."""
def tool_id_had_empty_original_root_properties(catalog_index: IndexLike, tool_id: str) -> bool:
    """Whether the tool as submitted declared no properties (True when unknown)."""
