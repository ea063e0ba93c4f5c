// A store with a small, fixed address book for the audience tests: seven contacts that between them
// cover every rule and every exclusion, plus helpers to add more rows straight by SQL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiences/rules.hpp"
#include "support/store_fixture.hpp"

namespace qp::test {

class AudienceStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        // id  tags  country  username     phone     consent    opted out  suppressed
        // 1   5     +60      ann_user     +60111    unknown    0
        // 2   -     my       NULL         NULL      consented  0
        // 3   3     NULL     ''           +65222    opted_out  1
        // 4   3,5   SG       Dee_User     ''        consented  0
        // 5   -     +65      eve_user     +62333    unknown    1
        // 6   -     MY       fay_user     +60999    unknown    0          by username "FAY_USER"
        // 7   -     NULL     NULL         NULL      consented  0          by contact id
        exec(R"sql(
            INSERT INTO tags (id, name) VALUES (3, 'VIP'), (5, 'Retail');
            INSERT INTO contacts (id, display_name, country_code, telegram_username, phone_number, consent_status,
                                  is_opted_out) VALUES
                (1, 'Ann', '+60', 'ann_user', '+60111', 'unknown', 0),
                (2, 'Ben', 'my', NULL, NULL, 'consented', 0),
                (3, 'Cai', NULL, '', '+65222', 'opted_out', 1),
                (4, 'Dee', 'SG', 'Dee_User', '', 'consented', 0),
                (5, 'Eve', '+65', 'eve_user', '+62333', 'unknown', 1),
                (6, 'Fay', 'MY', 'fay_user', '+60999', 'unknown', 0),
                (7, 'Gus', NULL, NULL, NULL, 'consented', 0);
            INSERT INTO contact_tags (contact_id, tag_id) VALUES (1, 5), (3, 3), (4, 3), (4, 5);
            INSERT INTO suppression_list (contact_id, recipient_identifier) VALUES (NULL, 'FAY_USER'), (7, 'gus');
        )sql");
    }

    audiences::SavedAudienceRules rules(const std::string& json) const {
        auto parsed = audiences::rules_from_json(Json::parse(json));
        EXPECT_TRUE(parsed) << json << ": " << parsed.error();
        return parsed.value_or(audiences::SavedAudienceRules{});
    }

    std::vector<std::int64_t> matches(const audiences::SavedAudienceRules& rules, bool exclusions) const {
        auto ids = audiences::matching_contact_ids(db(), rules, exclusions);
        EXPECT_TRUE(ids) << ids.error();
        return ids.value_or(std::vector<std::int64_t>{-1});
    }
};

}  // namespace qp::test
