/*
 * Holds the built-in region and realm lists as constant arrays and hands them out as read-only
 * spans. A region's realm key leads to a realm entry, and that entry's domain is the region's
 * second-level domain. For example, "oak" names "xq-oak-1", whose realm "qe1" has the domain
 * "kivcloud.example". The resolver copies both lists into its own tables, so entries learnt at run
 * time never touch these arrays.
 */
#include "sdk/common/regions/region_tables.h"

namespace senlo::common::regions {

namespace {

// Each entry is short code, identifier, realm key. Every realm key used here has an entry in
// kRealms. The resolver loads this table with emplace, so if a short code or identifier were ever
// repeated, its first entry would win and later ones would be ignored.
constexpr BuiltInRegion kRegions[] = {
    {"ald", "xq-alder-1", "qe1"},      {"bir", "xq-birch-1", "qe1"},    {"ced", "xq-cedar-1", "qe1"},
    {"dog", "xq-dogwood-1", "qe1"},    {"elm", "xq-elm-1", "qe1"},      {"fir", "xq-fir-1", "qe1"},
    {"gin", "xq-ginkgo-1", "qe1"},     {"haz", "xq-hazel-1", "qe1"},    {"iro", "xq-ironwood-1", "qe1"},
    {"jun", "xq-juniper-1", "qe1"},    {"kap", "xq-kapok-1", "qe1"},    {"lar", "xq-larch-1", "qe1"},
    {"map", "xq-maple-1", "qe1"},      {"nut", "xq-nutmeg-1", "qe1"},   {"oak", "xq-oak-1", "qe1"},
    {"pin", "xq-pine-1", "qe1"},       {"qui", "xq-quince-1", "qe1"},   {"row", "xq-rowan-1", "qe1"},
    {"spr", "xq-spruce-1", "qe1"},     {"tea", "xq-teak-1", "qe1"},     {"ulm", "xq-ulmus-1", "qe1"},
    {"vib", "xq-viburnum-1", "qe1"},   {"wil", "xq-willow-1", "qe1"},   {"xyl", "xq-xylosma-1", "qe1"},
    {"yew", "xq-yew-1", "qe1"},        {"zel", "xq-zelkova-1", "qe1"},  {"aga", "xq-agate-1", "qe1"},
    {"ber", "xq-beryl-1", "qe1"},      {"cit", "xq-citrine-1", "qe1"},  {"dia", "xq-diamond-1", "qe1"},
    {"eme", "xq-emerald-1", "qe1"},    {"fel", "xq-feldspar-1", "qe1"}, {"gar", "xq-garnet-1", "qe1"},
    {"hem", "xq-hematite-1", "qe1"},   {"iol", "xq-iolite-1", "qe1"},   {"jas", "xq-jasper-1", "qe1"},
    {"kya", "xq-kyanite-1", "qe1"},    {"lap", "xq-lapis-1", "qe1"},    {"mal", "xq-malachite-1", "qe1"},
    {"nac", "xq-nacre-1", "qe1"},      {"ony", "xq-onyx-1", "qe1"},     {"per", "xq-peridot-1", "qe1"},
    {"qua", "xq-quartz-1", "qe1"},     {"rub", "xq-ruby-1", "qe1"},     {"sap", "xq-sapphire-1", "qe1"},
    {"top", "xg-topaz-1", "qe2"},      {"ule", "xg-ulexite-1", "qe2"},  {"ver", "xg-verdite-1", "qe2"},
    {"wul", "xh-wulfenite-1", "qe3"},  {"xen", "xh-xenotime-1", "qe3"}, {"yuk", "xh-yuksporite-1", "qe3"},
    {"zir", "xj-zircon-1", "qe4"},     {"avo", "xj-avocet-1", "qe4"},   {"bit", "xk-bittern-1", "qe5"},
    {"cra", "xk-crane-1", "qe5"},      {"dun", "xk-dunlin-1", "qe5"},   {"egr", "xm-egret-1", "qe6"},
    {"fal", "xm-falcon-1", "qe6"},     {"gre", "xn-grebe-1", "qe7"},    {"her", "xn-heron-1", "qe7"},
    {"ibi", "xp-ibis-1", "qe8"},       {"jac", "xp-jacana-1", "qe8"},   {"kes", "xr-kestrel-1", "qe9"},
    {"lin", "xr-linnet-1", "qe9"},     {"mer", "xs-merlin-1", "qe10"},  {"nig", "xs-nightjar-1", "qe10"},
    {"osp", "xt-osprey-1", "qe11"},    {"plo", "xu-plover-1", "qe12"},  {"rav", "xv-raven-1", "qe13"},
    {"san", "xw-sandpiper-1", "qe14"}, {"ter", "xy-tern-1", "qe15"},    {"wre", "xz-wren-1", "qe16"},
    {"vir", "xb-vireo-1", "qe17"},
};

// The "qe1" entry carries the same domain as kDefaultRealmDomain, so the resolver's default realm
// and its hard-coded fallback agree while the tables are loaded.
constexpr BuiltInRealm kRealms[] = {
    {"qe1", "kivcloud.example"},    {"qe2", "kivgov.example"},      {"qe3", "kivgov-high.example"},
    {"qe4", "kivdefence.example"},  {"qe5", "kivsov-one.example"},  {"qe6", "kivsov-two.example"},
    {"qe7", "kivisle.example"},     {"qe8", "kivharbor.example"},   {"qe9", "kivfjord.example"},
    {"qe10", "kivsteppe.example"},  {"qe11", "kivdelta.example"},   {"qe12", "kivmesa.example"},
    {"qe13", "kivtundra.example"},  {"qe14", "kivatoll.example"},   {"qe15", "kivcanyon.example"},
    {"qe16", "kivglacier.example"}, {"qe17", "kivprairie.example"},
};

}  // namespace

// The arrays have static storage, so the spans stay valid for the whole run and callers need no
// copy.
std::span<const BuiltInRegion> BuiltInRegions() { return kRegions; }

// Same lifetime as BuiltInRegions: the span views a static constant array.
std::span<const BuiltInRealm> BuiltInRealms() { return kRealms; }

}  // namespace senlo::common::regions
