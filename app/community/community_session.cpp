/*
 * Gives every caller the one CommunitySession kept in the process state.
 */
#include "app/community/community_session.hpp"

#include "app/app.hpp"
#include "app/process_state.hpp"

namespace obryn {

CommunitySession& community_session(const App& app) { return app.services.process->community; }

}  // namespace obryn
